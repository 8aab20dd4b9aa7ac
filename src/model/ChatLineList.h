#pragma once

#include "protocol/SessionChatMessage.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

namespace parlor
{

// The session's chat lines as the chat panel's list reads them: one row per line, oldest first,
// each field a role. A new line is one inserted row, a read mark one changed row and the oldest
// line taken out one removed row, so none costs more as the history grows; the ids are indexed
// for the receipts and the repeats.
class ChatLineList final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TextRole,
        LocalRole,
        SentAtRole,
        SenderDisplayNameRole,
        IsReadRole,
        // "sent", "waiting" or "notSent".
        DeliveryRole,
    };

    using QAbstractListModel::QAbstractListModel;

    const QList<SessionChatMessage>& lines() const { return m_lines; }

    void append(const SessionChatMessage& line);
    // Takes the oldest line out (the history must not be empty) and returns it.
    SessionChatMessage takeFirst();
    // Marks the first line with this id read; false when there is none or it was read already.
    bool markRead(const QString& id);
    // Sets where the first line with this id stands; false when there is none or it stood there.
    bool setDelivery(const QString& id, ChatLineDelivery delivery);
    // A line from the remote side with this id is in the history.
    bool hasRemoteLine(const QString& id) const { return m_ids.value(id).remoteLines > 0; }
    void clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct IdLines {
        // Where the first line of the id lies, counted from the first line ever appended (its row
        // is this less `m_taken`).
        qsizetype first = 0;
        qsizetype lines = 0;
        qsizetype remoteLines = 0;
    };

    QList<SessionChatMessage> m_lines;
    // Ids of received lines may repeat.
    QHash<QString, IdLines> m_ids;
    // Lines taken from the front since the history was last emptied.
    qsizetype m_taken = 0;
};

} // namespace parlor
