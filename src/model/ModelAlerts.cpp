/*
 * Keeps the model's alerts in a queue and shows them one at a time: the head is the current alert,
 * and answering it delivers the reply to whoever presented it and moves on to the next. Errors
 * take another path, through the error message and its flag, and do not enter the queue.
 */
#include "model/ModelAlerts.h"

#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ErrorDescription.h"
#include "model/Localization.h"

namespace parlor
{

ModelAlerts::ModelAlerts(std::function<void(const QString&)> setStatusText, QObject* parent)
    : QObject(parent)
    , m_setStatusText(std::move(setStatusText))
{
}

ModelAlerts::~ModelAlerts()
{
    // Whoever still waits for a reply gets a default answer, rather than waiting forever.
    for (const Pending& pending : std::as_const(m_queue))
        pending.reply.deliver({});
}

OneShot<ModelAlertAnswer> ModelAlerts::present(ModelAlert alert)
{
    Pending pending { std::move(alert), {} };
    // Taken before the entry moves into the queue; it shares its delivery with the queued one.
    const OneShot<ModelAlertAnswer> reply = pending.reply;
    m_queue.append(std::move(pending));
    // Behind another alert the current one is unchanged; answer() announces the new one when its
    // turn comes.
    if (m_queue.size() == 1)
        Q_EMIT currentChanged();
    return reply;
}

QVariantMap ModelAlerts::current() const
{
    const ModelAlert* alert = currentAlert();
    if (!alert)
        return {};
    return { { QStringLiteral("style"), alert->style }, { QStringLiteral("messageText"), alert->messageText },
        { QStringLiteral("informativeText"), alert->informativeText },
        { QStringLiteral("buttons"), alert->buttons },
        { QStringLiteral("hasTextField"), alert->hasTextField },
        { QStringLiteral("textFieldPlaceholder"), alert->textFieldPlaceholder } };
}

void ModelAlerts::answer(int button, const QString& fieldText)
{
    if (m_queue.isEmpty())
        return;
    // Removed before the reply is delivered, so code resumed by it no longer finds this alert at
    // the head.
    const Pending answered = m_queue.takeFirst();
    answered.reply.deliver(ModelAlertAnswer { button, fieldText });
    // Also emitted when the queue has run empty, as current() then changes to an empty map.
    Q_EMIT currentChanged();
}

// The user reads the error's kind in their language; the log keeps its own wording (for a network
// error the platform's text, which the user never sees).
void ModelAlerts::presentError(const std::exception& error)
{
    diagLog(
        QStringLiteral("ERROR"), QStringLiteral("presented description=") + QString::fromUtf8(error.what()));
    presentErrorMessage(userErrorText(error));
}

void ModelAlerts::presentError(const std::exception_ptr& error)
{
    diagLog(QStringLiteral("ERROR"), QStringLiteral("presented description=") + diagnosticErrorText(error));
    presentErrorMessage(userErrorText(error));
}

void ModelAlerts::presentErrorMessage(const QString& message)
{
    setErrorMessage(message);
    if (m_setStatusText)
        m_setStatusText(Localization::text(QStringLiteral("legacy.e2e851f9e6f23c9b")));
    // Raised last, so that the message is already in place when the error is shown.
    setShowsError(true);
}

} // namespace parlor
