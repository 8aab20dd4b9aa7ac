#pragma once

#include "model/ChatLineList.h"
#include "model/ObservableProperty.h"
#include "model/SessionContext.h"
#include "protocol/SessionChatMessage.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace parlor
{

struct ChatMessagePayload;
struct ClipboardPayload;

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

public:
    ChatController(SessionContext session, QObject* parent);

    Q_INVOKABLE void openChatPanel();
    // The panel's close button and its dismissal.
    Q_INVOKABLE void closeChatPanel();
    // True when the line was taken (shown and on its way); false when it was dropped: no
    // session, or nothing left after normalising. The composer keeps its text unless taken.
    Q_INVOKABLE bool sendChatMessage(const QString& text);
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
    // Lines the history let go since the session's chat began, the oldest first.
    qsizetype droppedChatLineCount() const { return m_droppedChatLineCount; }
    // Closes the panel and forgets the lines, the count and the receipts still to send.
    void resetChatState();
    void resetChat();

private:
    friend class test::ChatTestSeam;

    void appendLine(const SessionChatMessage& line);

    SessionContext m_session;
    ChatLineList* m_lines = nullptr; // child
    // Ids owed a receipt, in arrival order, each once; only ids of lines the history keeps.
    QList<QString> m_pendingChatReadReceipts;
    QSet<QString> m_pendingChatReadReceiptIds;
    qsizetype m_droppedChatLineCount = 0;
    // Tells receipts still leaving from a chat cleared meanwhile.
    quint64 m_chatResets = 0;
};

} // namespace parlor
