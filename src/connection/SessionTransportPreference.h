#pragma once

#include <QString>

#include <array>
#include <optional>

namespace parlor
{

// The road the user chose for a session's video and control traffic.
enum class SessionTransportPreference {
    automatic, // relay first, direct once it carries video steadily, automatic fallback
    direct, // direct from its first frame; with one viewer no relay video and no relay input
    relay, // the direct path is not used
};

inline constexpr std::array<SessionTransportPreference, 3> allSessionTransportPreferences {
    SessionTransportPreference::automatic, SessionTransportPreference::direct,
    SessionTransportPreference::relay
};

inline QString raw(SessionTransportPreference preference)
{
    switch (preference) {
    case SessionTransportPreference::automatic:
        return QStringLiteral("automatic");
    case SessionTransportPreference::direct:
        return QStringLiteral("direct");
    case SessionTransportPreference::relay:
        return QStringLiteral("relay");
    }
    return {};
}

// Exact, case-sensitive match of a raw value; anything else gives nothing.
inline std::optional<SessionTransportPreference> sessionTransportPreferenceFromRaw(const QString& text)
{
    for (auto preference : allSessionTransportPreferences) {
        if (raw(preference) == text)
            return preference;
    }
    return std::nullopt;
}

} // namespace parlor
