#include "model/ModelAlerts.h"

namespace parlor
{

ModelAlerts::~ModelAlerts()
{
    for (const Pending& pending : std::as_const(m_queue))
        pending.reply.deliver({});
}

OneShot<ModelAlertAnswer> ModelAlerts::present(ModelAlert alert)
{
    Pending pending { std::move(alert), {} };
    const OneShot<ModelAlertAnswer> reply = pending.reply;
    m_queue.append(std::move(pending));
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
    const Pending answered = m_queue.takeFirst();
    answered.reply.deliver(ModelAlertAnswer { button, fieldText });
    Q_EMIT currentChanged();
}

} // namespace parlor
