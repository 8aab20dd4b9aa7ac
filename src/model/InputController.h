#pragma once

#include "model/SessionContext.h"
#include "protocol/InputPayload.h"
#include "protocol/ScreenInfoPayload.h"

#include <QCoroTask>
#include <QList>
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

    // "key_up" for every key the remote computer was sent down and not up, awaited: the viewer's
    // own end of a session must not leave a key held on the remote computer.
    QCoro::Task<void> releaseHeldKeys();
    // The session is gone: what it held went with it.
    void forgetHeldKeys() { m_keysDown.clear(); }

private:
    SessionContext m_session;
    Hooks m_hooks;
    InputSender* m_inputSender = nullptr; // child, made on first use
    QList<qint64> m_keysDown; // key codes sent down and not yet up, in the order pressed
};

} // namespace parlor
