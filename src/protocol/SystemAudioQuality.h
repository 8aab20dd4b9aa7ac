#pragma once

#include <QHashFunctions>
#include <QLatin1StringView>
#include <QStringView>

#include <array>
#include <optional>

namespace parlor
{

// The quality that a viewer asks for in its system-audio subscription; travels as its raw text.
enum class SystemAudioQuality {
    dataSaver,
    automatic,
    high,
    maximum,
};

inline constexpr std::array<SystemAudioQuality, 4> kAllSystemAudioQualities { SystemAudioQuality::dataSaver,
    SystemAudioQuality::automatic, SystemAudioQuality::high, SystemAudioQuality::maximum };

QLatin1StringView raw(SystemAudioQuality quality);

// Exact match on the raw text; any other text gives no value and the caller picks its fallback.
std::optional<SystemAudioQuality> systemAudioQualityFromRaw(QStringView text);

inline size_t qHash(SystemAudioQuality quality, size_t seed = 0)
{
    return qHash(raw(quality), seed);
}

} // namespace parlor
