#pragma once

#include "model/SessionContext.h"
#include "protocol/InputPayload.h"
#include "protocol/ScreenInfoPayload.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace parlor
{

class InputSender;

// The road of the user's mouse, wheel and key events to the remote computer: the send gate
// (support active under a six-character code), the move of a single monitor's events into the
// whole desktop's coordinates, and which failed sends the user is shown.
class InputController final : public QObject
{
    Q_OBJECT

public:
    struct Hooks {
        // The remote screen's layout, for events of a view that shows one monitor.
        std::function<std::optional<ScreenInfoPayload>()> screenInfo;
        // True inside the window after a power action in which the remote desktop changes.
        std::function<bool()> isInDesktopTransition;
    };

    InputController(SessionContext session, Hooks hooks, QObject* parent);

    // An event of the remote-screen view; sent while support is active with a six-character
    // code, mouse moves coalesced (at most one in flight, the newest one waiting).
    void sendInput(const InputPayload& input);
    // An event of a view that shows one monitor, moved into whole-desktop coordinates first.
    void sendMonitorInput(const InputPayload& input, const MonitorInfoPayload& monitor);
    // A failed input send: logged inside a desktop transition or while the session keys are
    // not ready during support, otherwise shown.
    void reportInputSendFailure(const std::exception_ptr& error, const QString& eventType);
    InputSender& inputSender();

private:
    SessionContext m_session;
    Hooks m_hooks;
    InputSender* m_inputSender = nullptr; // child, made on first use
};

} // namespace parlor
