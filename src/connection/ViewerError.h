#pragma once

#include "core/ParlorError.h"

#include <optional>

namespace parlor
{

// What sign-in, the account API and error reports throw. The description is already user text:
// the thrower looks the key up (or passes the server's own words), so callers show
// `description()` as it is.
class ViewerError : public ParlorError
{
public:
    enum class Kind { loginConflict, server, invalidAuthenticationResponse };

    // Another device holds the sign-in; the device name (when the server named one) is for the
    // caller's confirmation prompt, not part of the description.
    static ViewerError loginConflict(std::optional<QString> deviceName, QString localizedDescription)
    {
        return ViewerError(Kind::loginConflict, QStringLiteral("login.another_pc"),
            std::move(localizedDescription), std::move(deviceName));
    }
    static ViewerError server(QString text) { return ViewerError(Kind::server, {}, std::move(text), {}); }
    static ViewerError invalidAuthenticationResponse(QString localizedDescription)
    {
        return ViewerError(Kind::invalidAuthenticationResponse,
            QStringLiteral("server.invalid_auth_response"), std::move(localizedDescription), {});
    }

    Kind kind() const { return m_kind; }
    const std::optional<QString>& deviceName() const { return m_deviceName; }

private:
    ViewerError(Kind kind, QString key, QString description, std::optional<QString> deviceName)
        : ParlorError(std::move(key), std::move(description))
        , m_kind(kind)
        , m_deviceName(std::move(deviceName))
    {
    }

    Kind m_kind;
    std::optional<QString> m_deviceName;
};

} // namespace parlor
