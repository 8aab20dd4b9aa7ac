#pragma once

#include "protocol/SessionChatMessage.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace parlor
{

// The session's chat lines as the chat panel's list reads them: one row per line, oldest first,
// each field a role. A new line is one inserted row and a read mark one changed row, so neither
// costs more as the history grows; the ids are indexed for the receipts and the repeats.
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
    };

    using QAbstractListModel::QAbstractListModel;

    const QList<SessionChatMessage>& lines() const { return m_lines; }

    void append(const SessionChatMessage& line);
    // Marks the first line with this id read; false when there is none or it was read already.
    bool markRead(const QString& id);
    // A line from the remote side with this id is in the history.
    bool hasRemoteLine(const QString& id) const { return m_remoteIds.contains(id); }
    void clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<SessionChatMessage> m_lines;
    // The first row of each id (ids of received lines may repeat).
    QHash<QString, qsizetype> m_firstRowOfId;
    QSet<QString> m_remoteIds;
};

} // namespace parlor
