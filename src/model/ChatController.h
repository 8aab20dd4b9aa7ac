#pragma once

#include "model/ChatLineList.h"
#include "model/ObservableProperty.h"
#include "model/SessionContext.h"
#include "protocol/ClipboardPayload.h"
#include "protocol/SessionChatMessage.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace parlor
{

struct ChatMessagePayload;

namespace test
{
class ChatTestSeam;
}

// The session chat: its lines, the panel, the unread count and the read receipts. Lines travel
// inside "clipboard" messages both ways (and may also arrive as "chat_message"); a line the
// remote side sent gets a read receipt once the panel has shown it.
class ChatController final : public QObject
{
    Q_OBJECT
    PARLOR_QML_STATE(bool, showsSessionChat, setShowsSessionChat) = false;
    // The lines for the panel: a list model with one row per line and the fields of
    // SessionChatMessage as roles. The object stays; its rows change.
    Q_PROPERTY(QAbstractListModel* chatMessages READ chatLines CONSTANT)
    PARLOR_QML_STATE(int, unreadChatCount, setUnreadChatCount) = 0;
    // Lines the history let go since the session's chat began, the oldest first; the panel says
    // how many.
    PARLOR_QML_STATE(qsizetype, droppedChatLineCount, setDroppedChatLineCount) = 0;

public:
    ChatController(SessionContext session, QObject* parent);

    Q_INVOKABLE void openChatPanel();
    // The panel's close button and its dismissal.
    Q_INVOKABLE void closeChatPanel();
    // True when the line was taken (shown and on its way); false when it was dropped: no
    // session, or nothing left after normalising. The composer keeps its text unless taken. A
    // line taken while no session socket is open waits, in order, for the next one.
    Q_INVOKABLE bool sendChatMessage(const QString& text);
    // Hands the waiting lines, oldest first, to the session socket if one is open; marks them as
    // not sent once support has ended.
    void sendWaitingLines();
    // Support ended: the lines still waiting are marked as not sent.
    void abandonWaitingLines();
    ChatLineList* chatLines() const { return m_lines; }
    // The history, oldest first.
    const QList<SessionChatMessage>& chatMessages() const { return m_lines->lines(); }
    // Every change of the history: a line added, a line read, the history emptied.
    Q_SIGNAL void chatMessagesChanged();

    void handleChatPayload(const std::optional<ChatMessagePayload>& payload);
    // True when the payload was a chat line or a read receipt, which is then handled.
    bool handleChatClipboardPayload(const std::optional<ClipboardPayload>& payload);
    void receiveChatMessage(const ChatMessagePayload& payload);
    void sendChatReadReceipt(const QString& messageId);
    void sendChatReadReceipts();
    // Closes the panel and forgets the lines, the count and the receipts still to send.
    void resetChatState();
    void resetChat();

private:
    friend class test::ChatTestSeam;

    void appendLine(const SessionChatMessage& line);
    void setDelivery(const QString& id, ChatLineDelivery delivery);

    SessionContext m_session;
    ChatLineList* m_lines = nullptr; // child
    // Ids owed a receipt, in arrival order, each once; only ids of lines the history keeps.
    QList<QString> m_pendingChatReadReceipts;
    QSet<QString> m_pendingChatReadReceiptIds;
    struct WaitingLine {
        quint64 order = 0; // in the order typed
        ClipboardPayload payload;
    };
    // Puts a line back among the waiting ones, in the order typed.
    void requeueWaitingLine(WaitingLine line);

    // The viewer's own lines not yet handed to the connection, oldest first.
    QList<WaitingLine> m_waitingLines;
    quint64 m_typedLines = 0;
    // Tells receipts still leaving from a chat cleared meanwhile.
    quint64 m_chatResets = 0;
};

} // namespace parlor
