#pragma once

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
    PARLOR_STATE(bool, showsSessionChat, setShowsSessionChat) = false;
    PARLOR_STATE(QList<SessionChatMessage>, chatMessages, setChatMessages);
    PARLOR_QML_STATE(int, unreadChatCount, setUnreadChatCount) = 0;

public:
    ChatController(SessionContext session, QObject* parent);

    Q_INVOKABLE void openChatPanel();
    void sendChatMessage(const QString& text);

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

    SessionContext m_session;
    QSet<QString> m_pendingChatReadReceipts;
};

} // namespace parlor
