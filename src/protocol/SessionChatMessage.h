#pragma once

#include <QDateTime>
#include <QString>

namespace parlor
{

// Where the viewer's own line stands on its way out. A received line is `sent`.
enum class ChatLineDelivery {
    // Handed to the session connection.
    sent,
    // Typed while no session socket was open: it goes out once one is.
    waiting,
    // The session ended before it could go, or its send failed.
    notSent,
};

// The model's record of one chat line (never sent as such). Identified by `id`; `isRead` and
// `delivery` are the only fields that change after creation.
struct SessionChatMessage {
    QString id;
    QString text;
    bool local = false;
    QDateTime sentAt;
    QString senderDisplayName;
    bool isRead = false;
    ChatLineDelivery delivery = ChatLineDelivery::sent;

    bool operator==(const SessionChatMessage&) const = default;
};

} // namespace parlor
