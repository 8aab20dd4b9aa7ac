/*
 * Takes in the remote side's chat lines and read receipts, keeps the shown list and the unread
 * count, and acknowledges lines once the panel shows them. A line comes as a clipboard payload or
 * as a chat message, and both forms end in receiveChatMessage. With the panel open its receipt is
 * sent at once; otherwise the id waits in m_pendingChatReadReceipts until sendChatReadReceipts
 * empties it. Changes to the list are made on a copy and handed to setChatMessages.
 */
#include "model/ViewerModel.h"

#include "connection/ViewerConnection.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ChatText.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "protocol/ChatMessagePayload.h"
#include "protocol/ClipboardPayload.h"

#include <algorithm>

namespace parlor
{

namespace
{

const QString chatTag = QStringLiteral("CHAT");

} // namespace

// True means the payload was a chat one and is used up, even when no line matched the receipt or
// the new line was ignored; false leaves it to the caller.
bool ViewerModel::handleChatClipboardPayload(const std::optional<ClipboardPayload>& payload)
{
    if (!payload)
        return false;
    if (payload->action == ClipboardAction::sessionChatRead) {
        QList<SessionChatMessage> messages = m_chatMessages;
        const auto read = std::find_if(messages.begin(), messages.end(),
            [&](const SessionChatMessage& line) { return line.id == payload->changeId; });
        // A second receipt for a line already read changes nothing, so the list is not set again.
        if (read != messages.end() && !read->isRead) {
            read->isRead = true;
            setChatMessages(messages);
        }
        diagLog(chatTag, QStringLiteral("read_receipt_received id=") + payload->changeId);
        return true;
    }
    if (payload->action == ClipboardAction::sessionChat) {
        ChatMessagePayload line;
        line.messageId = payload->changeId;
        line.senderRole = payload->kind;
        line.senderDisplayName = payload->displayName;
        line.text = payload->text.value_or(QString());
        receiveChatMessage(line);
        return true;
    }
    return false;
}

void ViewerModel::handleChatPayload(const std::optional<ChatMessagePayload>& payload)
{
    if (!payload)
        return;
    // "chat_message" may reach the viewer on both roads during a switch; a line it already
    // shows under the same id is that same line.
    if (!payload->messageId.isEmpty()
        && std::any_of(m_chatMessages.cbegin(), m_chatMessages.cend(),
            [&](const SessionChatMessage& line) { return !line.local && line.id == payload->messageId; }))
        return;
    receiveChatMessage(*payload);
}

void ViewerModel::receiveChatMessage(const ChatMessagePayload& payload)
{
    if (!m_isSupportActive)
        return;
    const QString text = normalizedChatText(payload.text);
    if (text.isEmpty())
        return;
    SessionChatMessage line;
    // A line that came without an id gets a fresh one to be listed under, but no receipt below:
    // the sender could not match an id made here.
    line.id = payload.messageId.isEmpty() ? newRequestId() : payload.messageId;
    line.text = text;
    line.local = false;
    line.sentAt = chatSentAt(payload.sentAtUtc).value_or(QDateTime::currentDateTime());
    const QString sender = payload.senderDisplayName.trimmed();
    line.senderDisplayName = sender.isEmpty() ? remoteDisplayName() : sender;
    QList<SessionChatMessage> messages = m_chatMessages;
    messages.append(line);
    setChatMessages(messages);
    if (!payload.messageId.isEmpty()) {
        if (m_showsSessionChat)
            sendChatReadReceipt(payload.messageId);
        else
            m_pendingChatReadReceipts.insert(payload.messageId);
    }
    // At the maximum, one more line leaves the count where it is.
    if (!m_showsSessionChat)
        setUnreadChatCount(std::min(m_unreadChatCount + 1, maximumUnreadChatCount));
    diagLog(chatTag, QStringLiteral("received chars=%1").arg(text.size()));
}

void ViewerModel::sendChatReadReceipt(const QString& messageId)
{
    if (!m_isSupportActive || m_sessionCode.isEmpty())
        return;
    ClipboardPayload payload;
    payload.action = QString(ClipboardAction::sessionChatRead);
    payload.kind = QString(ClipboardKind::viewer);
    payload.changeId = messageId;
    // Copied now, so the receipt goes to the session it was asked for in, even if m_sessionCode
    // changes before the task runs.
    const QString code = m_sessionCode;
    startDetached<ViewerModel>(this, [code, payload](QPointer<ViewerModel> self) -> QCoro::Task<void> {
        try {
            co_await self->m_connection->sendClipboard(code, payload);
            diagLog(chatTag, QStringLiteral("read_receipt_sent id=") + payload.changeId);
        } catch (const std::exception& error) {
            diagLog(chatTag,
                QStringLiteral("read_receipt_failed id=") + payload.changeId + QStringLiteral(" error=")
                    + userErrorText(error));
        }
    });
}

void ViewerModel::sendChatReadReceipts()
{
    // Emptied before anything is sent, so a second call finds no id to acknowledge again.
    const QSet<QString> pending = std::exchange(m_pendingChatReadReceipts, {});
    for (const QString& id : pending) {
        // A receipt that cannot go now is dropped: its line was read without a session.
        if (!m_isSupportActive || m_sessionCode.isEmpty())
            continue;
        sendChatReadReceipt(id);
    }
}

void ViewerModel::resetChatState()
{
    setShowsSessionChat(false);
    setChatMessages({});
    setUnreadChatCount(0);
    // Ids left behind would be acknowledged at the panel's next opening, although their lines are
    // gone.
    m_pendingChatReadReceipts.clear();
}

void ViewerModel::resetChat()
{
    resetChatState();
}

} // namespace parlor
