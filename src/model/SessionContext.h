#pragma once

#include <QString>

#include <exception>

namespace parlor
{

class Clock;
class ModelAlerts;
class ViewerConnection;
class ViewerModel;
struct ViewerModelServices;

// What a controller reads and uses of the session it serves, and nothing more of the model:
// the connection, the clock and the alerts the model owns, the session's code and state, and
// the status line. The model, which owns the session, hands one to each controller it makes.
class SessionContext
{
public:
    explicit SessionContext(ViewerModel& model)
        : m_model(model)
    {
    }

    ViewerConnection& connection() const;
    Clock& clock() const;
    ModelAlerts& alerts() const;
    const ViewerModelServices& services() const;

    QString sessionCode() const;
    // The signed-in viewer's id, which the remote side shows as this viewer's name.
    QString viewerName() const;
    // This installation's device id.
    QString deviceID() const;
    // The viewer is signed in.
    bool isAuthenticated() const;
    bool isSupportActive() const;
    bool isSessionConnected() const;
    // Support is active under a six-character code: feature messages may go out.
    bool featureGateOpen() const;
    // The session has a six-character code (a five-character one is a support code in waiting).
    bool hasSixCharacterCode() const;
    // The name under which the remote computer is shown (its machine name, else the code).
    QString remoteDisplayName() const;
    // The remote computer's machine name as its agent reported it; empty before.
    QString remoteMachineName() const;

    void showStatus(const QString& text) const;
    // The status line, which the picture's routine status may replace at once.
    void setStatusText(const QString& text) const;
    void presentError(const std::exception_ptr& error) const;
    void presentError(const std::exception& error) const;

private:
    ViewerModel& m_model;
};

} // namespace parlor
