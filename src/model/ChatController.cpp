/*
 * Keeps one session's chat: a bounded list of lines, the unread count, the typed lines still to be
 * sent and the receipts still owed. A typed line is listed as waiting, queued in m_waitingLines
 * and sent once the connection has a session socket, after which its delivery turns to sent or
 * notSent. A received line is listed and acknowledged at once if the panel is open, otherwise when
 * it opens. Sends run in detached tasks that outlive the call, so resetChatState raises
 * m_chatResets, and a task holding an older value leaves the new chat alone.
 */
#include "model/ChatController.h"

#include "connection/ViewerConnection.h"
#include "core/ShownText.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/ChatText.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"
#include "model/Localization.h"
#include "model/RequestId.h"
#include "model/TextLimits.h"
#include "protocol/ChatMessagePayload.h"
#include "protocol/ClipboardPayload.h"

#include <QDateTime>

#include <algorithm>

namespace parlor
{

namespace
{

const QString chatTag = QStringLiteral("CHAT");

ClipboardPayload chatClipboardPayload(
    const QString& action, const QString& changeId, std::optional<QString> text, const QString& displayName)
{
    ClipboardPayload payload;
    payload.action = action;
    payload.kind = QString(ClipboardKind::viewer);
    payload.changeId = changeId;
    payload.text = std::move(text);
    payload.displayName = displayName;
    return payload;
}

} // namespace

ChatController::ChatController(SessionContext session, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_lines(new ChatLineList(this))
{
}

void ChatController::openChatPanel()
{
    if (!m_session.isSupportActive()) {
        m_session.showStatus(Localization::text(QStringLiteral("chat.requires_connection")));
        return;
    }
    setUnreadChatCount(0);
    // The panel counts as shown before the owed receipts are sent, so a line received from now on
    // is acknowledged directly and not added to a list that was just emptied.
    setShowsSessionChat(true);
    sendChatReadReceipts();
}

void ChatController::closeChatPanel()
{
    setShowsSessionChat(false);
}

// Both typed and received lines enter the list here, which keeps it at maximumChatLines: the line
// that exceeds the limit pushes out the oldest one. The signal comes last, when the list, the
// dropped count and the owed receipts agree again.
void ChatController::appendLine(const SessionChatMessage& line)
{
    m_lines->append(line);
    if (m_lines->lines().size() > maximumChatLines) {
        const SessionChatMessage dropped = m_lines->takeFirst();
        setDroppedChatLineCount(m_droppedChatLineCount + 1);
        // A line dropped unread can no longer be seen, so its receipt is withdrawn, unless another
        // remote line with the same id is still listed. The set's remove tells whether a receipt
        // was owed at all, which spares searching the list for nothing.
        if (!dropped.local && !m_lines->hasRemoteLine(dropped.id)
            && m_pendingChatReadReceiptIds.remove(dropped.id))
            m_pendingChatReadReceipts.removeOne(dropped.id);
        // Logged for the first dropped line only; resetChatState logs the total.
        if (m_droppedChatLineCount == 1)
            diagLog(chatTag, QStringLiteral("history_full kept=%1").arg(maximumChatLines));
    }
    Q_EMIT chatMessagesChanged();
}

void ChatController::setDelivery(const QString& id, ChatLineDelivery delivery)
{
    // The line may have been pushed out of the history before its send ended, so the signal
    // depends on what the list reports.
    if (m_lines->setDelivery(id, delivery))
        Q_EMIT chatMessagesChanged();
}

// True means the line was accepted and listed, not that it was sent: without a socket it stays
// queued. False means nothing was listed, because there is no active session or no text is left
// after normalizing.
bool ChatController::sendChatMessage(const QString& typed)
{
    const QString code = m_session.sessionCode();
    if (!m_session.isSupportActive() || code.isEmpty())
        return false;
    // The same cut as a received line: the agent counts characters, not UTF-16 units.
    const QString text = normalizedChatText(typed);
    if (text.isEmpty())
        return false;
    const QString viewerName = m_session.viewerName();
    SessionChatMessage line;
    line.id = newRequestId();
    line.text = text;
    line.local = true;
    line.sentAt = QDateTime::currentDateTime();
    line.senderDisplayName
        = viewerName.isEmpty() ? Localization::text(QStringLiteral("role.agent")) : viewerName;
    line.delivery = ChatLineDelivery::waiting;
    // Listed before it is queued, so that setDelivery can find the line by its id however the send
    // ends.
    appendLine(line);
    // The number records the typing order, by which requeueWaitingLine puts a line back in its
    // place. A reset does not restart it, so later lines always carry higher numbers.
    m_waitingLines.append(WaitingLine { ++m_typedLines,
        chatClipboardPayload(QString(ClipboardAction::sessionChat), line.id, text, viewerName) });
    sendWaitingLines();
    return true;
}

void ChatController::sendWaitingLines()
{
    if (m_waitingLines.isEmpty())
        return;
    const QString code = m_session.sessionCode();
    if (!m_session.isSupportActive() || code.isEmpty()) {
        // Support has ended, so no later socket would serve these lines: they are marked notSent
        // instead of being kept.
        abandonWaitingLines();
        return;
    }
    // Without a socket the connection would drop the lines as if they went: they wait here for
    // the next socket, which the model reports. A socket still opening, or whose encryption is
    // not ready yet, holds what it is given until it can seal it.
    if (!m_session.connection().hasSessionSocket()) {
        diagLog(chatTag, QStringLiteral("send_waiting lines=%1 reason=no_socket").arg(m_waitingLines.size()));
        return;
    }
    // Each send is sealed and queued on the socket before its task first waits, and the tasks
    // start in the order they were made: the lines leave in the order they were typed, and each
    // once.
    const quint64 chat = m_chatResets;
    // The queue is emptied before the tasks are made. A second call therefore cannot send the same
    // lines again, and a task that finds no socket can put its line back without disturbing this
    // loop.
    for (WaitingLine& waiting : std::exchange(m_waitingLines, {})) {
        startDetached<ChatController>(this,
            [code, line = std::move(waiting), chat](QPointer<ChatController> self) -> QCoro::Task<void> {
                // The chat was cleared between making this task and its start: the line must
                // neither be sent nor be queued into the new chat.
                if (self->m_chatResets != chat)
                    co_return;
                // The socket went in the turn between: the line waits for the next one.
                if (!self->m_session.connection().hasSessionSocket()) {
                    self->requeueWaitingLine(line);
                    co_return;
                }
                const ClipboardPayload& payload = line.payload;
                // The error is kept as text and handled below, so that success and failure both
                // pass the check for a controller that has gone or a chat that was cleared. An
                // empty text stands for success.
                QString failure;
                try {
                    co_await self->m_session.connection().sendClipboard(code, payload);
                } catch (const std::exception& error) {
                    failure = userErrorText(error);
                }
                // The lines of a chat cleared meanwhile are gone with it.
                if (!self || self->m_chatResets != chat)
                    co_return;
                if (failure.isEmpty()) {
                    self->setDelivery(payload.changeId, ChatLineDelivery::sent);
                    diagLog(chatTag,
                        QStringLiteral("sent compatibility=clipboard id=") + payload.changeId
                            + QStringLiteral(" chars=%1").arg(graphemeCount(*payload.text)));
                } else {
                    self->setDelivery(payload.changeId, ChatLineDelivery::notSent);
                    diagLog(chatTag,
                        QStringLiteral("send_failed id=") + payload.changeId + QStringLiteral(" error=")
                            + failure);
                }
            });
    }
}

void ChatController::requeueWaitingLine(WaitingLine line)
{
    // Support may have ended before the task started; a line queued now would have no session to
    // go to.
    if (!m_session.isSupportActive()) {
        setDelivery(line.payload.changeId, ChatLineDelivery::notSent);
        diagLog(chatTag, QStringLiteral("not_sent lines=1 reason=support_ended"));
        return;
    }
    const auto later = std::find_if(m_waitingLines.begin(), m_waitingLines.end(),
        [&](const WaitingLine& waiting) { return waiting.order > line.order; });
    m_waitingLines.insert(later, std::move(line));
    diagLog(chatTag, QStringLiteral("send_waiting lines=%1 reason=no_socket").arg(m_waitingLines.size()));
}

void ChatController::abandonWaitingLines()
{
    if (m_waitingLines.isEmpty())
        return;
    // Taken out before the deliveries change, because each change can emit a signal, and whoever
    // handles it should find the queue already empty.
    const QList<WaitingLine> abandoned = std::exchange(m_waitingLines, {});
    for (const WaitingLine& line : abandoned)
        setDelivery(line.payload.changeId, ChatLineDelivery::notSent);
    diagLog(chatTag, QStringLiteral("not_sent lines=%1 reason=support_ended").arg(abandoned.size()));
}

// The result tells the caller whether the payload belonged to the chat. It is true even for a
// receipt that matches no line and for a line that receiveChatMessage ignores.
bool ChatController::handleChatClipboardPayload(const std::optional<ClipboardPayload>& payload)
{
    if (!payload)
        return false;
    if (payload->action == ClipboardAction::sessionChatRead) {
        if (m_lines->markRead(payload->changeId))
            Q_EMIT chatMessagesChanged();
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

void ChatController::handleChatPayload(const std::optional<ChatMessagePayload>& payload)
{
    if (!payload)
        return;
    // "chat_message" may reach the viewer on both roads during a switch; a line it already
    // shows under the same id is that same line.
    if (!payload->messageId.isEmpty() && m_lines->hasRemoteLine(payload->messageId))
        return;
    receiveChatMessage(*payload);
}

void ChatController::receiveChatMessage(const ChatMessagePayload& payload)
{
    if (!m_session.isSupportActive())
        return;
    const QString text = normalizedChatText(payload.text);
    if (text.isEmpty())
        return;
    // An id over the length limit is treated like a missing one: the line is listed under a fresh
    // id and no receipt is sent, since the sender could not match that id.
    const bool hasId = !payload.messageId.isEmpty() && payload.messageId.size() <= maximumChatMessageIdLength;
    SessionChatMessage line;
    line.id = hasId ? payload.messageId : newRequestId();
    line.text = text;
    line.local = false;
    line.sentAt = chatSentAt(payload.sentAtUtc).value_or(QDateTime::currentDateTime());
    const QString sender
        = boundedDisplayText(payload.senderDisplayName.trimmed(), maximumChatSenderNameCharacters);
    // A sender name that is empty or only blanks gives way to the session's name for the remote
    // side.
    line.senderDisplayName = sender.isEmpty() ? m_session.remoteDisplayName() : sender;
    appendLine(line);
    if (hasId) {
        if (m_showsSessionChat)
            sendChatReadReceipt(payload.messageId);
        else if (!m_pendingChatReadReceiptIds.contains(payload.messageId)) {
            m_pendingChatReadReceiptIds.insert(payload.messageId);
            m_pendingChatReadReceipts.append(payload.messageId);
        }
    }
    // Lines count as unread only while the panel is closed, and the count stops at its maximum.
    if (!m_showsSessionChat)
        setUnreadChatCount(std::min(m_unreadChatCount + 1, maximumUnreadChatCount));
    diagLog(chatTag, QStringLiteral("received chars=%1").arg(graphemeCount(text)));
}

void ChatController::sendChatReadReceipt(const QString& messageId)
{
    // The code is read once and carried into the task, so the receipt names the session in which
    // it was asked for.
    const QString code = m_session.sessionCode();
    if (!m_session.isSupportActive() || code.isEmpty())
        return;
    ClipboardPayload payload;
    payload.action = QString(ClipboardAction::sessionChatRead);
    payload.kind = QString(ClipboardKind::viewer);
    payload.changeId = messageId;
    startDetached<ChatController>(this, [code, payload](QPointer<ChatController> self) -> QCoro::Task<void> {
        try {
            co_await self->m_session.connection().sendClipboard(code, payload);
            diagLog(chatTag, QStringLiteral("read_receipt_sent id=") + payload.changeId);
        } catch (const std::exception& error) {
            diagLog(chatTag,
                QStringLiteral("read_receipt_failed id=") + payload.changeId + QStringLiteral(" error=")
                    + userErrorText(error));
        }
    });
}

void ChatController::sendChatReadReceipts()
{
    // Both containers are emptied before the task starts, so ids that arrive while it is running
    // are collected afresh for the next opening.
    const QList<QString> pending = std::exchange(m_pendingChatReadReceipts, {});
    m_pendingChatReadReceiptIds.clear();
    if (pending.isEmpty())
        return;
    const quint64 chat = m_chatResets;
    startDetached<ChatController>(this, [pending, chat](QPointer<ChatController> self) -> QCoro::Task<void> {
        for (qsizetype i = 0; i < pending.size(); ++i) {
            // Spreads a long list over several turns of the event loop, so that other events get
            // their share. If the limit were 20, 45 receipts would go as 20, 20 and 5, with pauses
            // before indexes 20 and 40.
            if (i > 0 && i % chatReadReceiptsPerTurn == 0)
                co_await guarded(self, NextEventLoopTurn {});
            // The lines of a chat that was cleared meanwhile are nobody's to acknowledge.
            if (self->m_chatResets != chat)
                co_return;
            // A receipt that cannot go now is dropped: its line was read without a session.
            if (!self->m_session.isSupportActive() || self->m_session.sessionCode().isEmpty())
                continue;
            self->sendChatReadReceipt(pending.at(i));
        }
    });
}

// Returns the chat to its empty state for the next session. Waiting lines are discarded without
// being marked notSent, because the lines they belong to are cleared as well.
void ChatController::resetChatState()
{
    // Logged first, since the count is set back to zero below.
    if (m_droppedChatLineCount > 0)
        diagLog(chatTag, QStringLiteral("history_dropped count=%1").arg(m_droppedChatLineCount));
    setShowsSessionChat(false);
    if (!m_lines->lines().isEmpty()) {
        m_lines->clear();
        Q_EMIT chatMessagesChanged();
    }
    setUnreadChatCount(0);
    m_pendingChatReadReceipts.clear();
    m_pendingChatReadReceiptIds.clear();
    setDroppedChatLineCount(0);
    m_waitingLines.clear();
    // Tasks made before this point now hold an outdated number. Those not yet started send
    // nothing, and those waiting on a send leave the new chat's deliveries alone.
    ++m_chatResets;
}

void ChatController::resetChat()
{
    resetChatState();
}

} // namespace parlor
