#pragma once

#include <QDateTime>
#include <QString>

namespace parlor
{

// The model's record of one chat line (never sent as such). Identified by `id`; `isRead` is the
// only field that changes after creation.
struct SessionChatMessage {
    QString id;
    QString text;
    bool local = false;
    QDateTime sentAt;
    QString senderDisplayName;
    bool isRead = false;

    bool operator==(const SessionChatMessage&) const = default;
};

} // namespace parlor
