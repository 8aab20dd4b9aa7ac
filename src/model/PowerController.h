#pragma once

#include "model/SessionContext.h"

#include <QObject>
#include <QString>

#include <functional>

namespace parlor
{

// The remote computer's power actions (the secure-attention sequence, restart, restart in safe
// mode, shut down) and the status each leaves. A secure-attention switch or a restart takes the
// remote desktop away for a while: the controller opens the model's desktop-transition window,
// inside which a lost path or a failed send is the transition, not a fault.
class PowerController final : public QObject
{
    Q_OBJECT

public:
    // What the controller needs of the model beyond the session: the desktop-transition window,
    // which the connect and the input road read too, and the reconnect that ends it.
    struct Hooks {
        std::function<double()> desktopTransitionRecoveryUntil;
        std::function<void(double until)> setDesktopTransitionRecoveryUntil;
        std::function<void()> scheduleDesktopTransitionReconnect;
    };

    PowerController(SessionContext session, Hooks hooks, QObject* parent);
    ~PowerController() override;

    // `action` is "cad", "restart", "safe_restart" or "shutdown"; during support only.
    Q_INVOKABLE void sendPowerCommand(const QString& action);

private:
    SessionContext m_session;
    Hooks m_hooks;
};

} // namespace parlor
