/*
 * Keeps the chat rows and an index by id in step, so that a read mark or a delivery change reaches
 * its row by a hash lookup. The index holds positions that stay put while old lines leave the
 * front; subtracting `m_taken` turns one into a row. Appending, taking and clearing must therefore
 * change rows, index and `m_taken` together, between the begin and end calls that tell the views.
 */
#include "model/ChatLineList.h"

namespace parlor
{

void ChatLineList::append(const SessionChatMessage& line)
{
    const qsizetype row = m_lines.size();
    beginInsertRows(QModelIndex(), int(row), int(row));
    m_lines.append(line);
    // A new id starts with zero counts, so its first line sets `first`; a repeat only raises the
    // counts. With 3 lines taken and 5 rows held, the new line gets position 8, and after one more
    // is taken its row is 8 - 4 = 4.
    IdLines& lines = m_ids[line.id];
    if (lines.lines++ == 0)
        lines.first = m_taken + row;
    if (!line.local)
        ++lines.remoteLines;
    endInsertRows();
}

SessionChatMessage ChatLineList::takeFirst()
{
    beginRemoveRows(QModelIndex(), 0, 0);
    SessionChatMessage line = m_lines.takeFirst();
    ++m_taken;
    const auto found = m_ids.find(line.id);
    if (--found->lines == 0) {
        m_ids.erase(found);
    } else {
        if (!line.local)
            --found->remoteLines;
        // A repeated id: its next line is now the first.
        for (qsizetype row = 0; row < m_lines.size(); ++row) {
            // The row is already gone from `m_lines`, so the first match is the next line of this
            // id. The remaining count guarantees that there is one.
            if (m_lines.at(row).id == line.id) {
                found->first = m_taken + row;
                break;
            }
        }
    }
    endRemoveRows();
    return line;
}

bool ChatLineList::markRead(const QString& id)
{
    const auto found = m_ids.constFind(id);
    if (found == m_ids.cend())
        return false;
    const qsizetype row = found->first - m_taken;
    SessionChatMessage& line = m_lines[row];
    if (line.isRead)
        return false;
    line.isRead = true;
    const QModelIndex changed = index(int(row));
    Q_EMIT dataChanged(changed, changed, { IsReadRole });
    return true;
}

bool ChatLineList::setDelivery(const QString& id, ChatLineDelivery delivery)
{
    const auto found = m_ids.constFind(id);
    if (found == m_ids.cend())
        return false;
    const qsizetype row = found->first - m_taken;
    SessionChatMessage& line = m_lines[row];
    if (line.delivery == delivery)
        return false;
    line.delivery = delivery;
    const QModelIndex changed = index(int(row));
    Q_EMIT dataChanged(changed, changed, { DeliveryRole });
    return true;
}

void ChatLineList::clear()
{
    if (m_lines.isEmpty())
        return;
    beginResetModel();
    m_lines.clear();
    m_ids.clear();
    // Positions start again at 0, which is sound only because the index was emptied as well.
    m_taken = 0;
    endResetModel();
}

int ChatLineList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant ChatLineList::data(const QModelIndex& index, int role) const
{
    // Rejects an index that is invalid, out of range or of another model, so `at()` below gets an
    // existing row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SessionChatMessage& line = m_lines.at(index.row());
    switch (role) {
    case IdRole:
        return line.id;
    case TextRole:
        return line.text;
    case LocalRole:
        return line.local;
    case SentAtRole:
        return line.sentAt;
    case SenderDisplayNameRole:
        return line.senderDisplayName;
    case IsReadRole:
        return line.isRead;
    case DeliveryRole:
        switch (line.delivery) {
        case ChatLineDelivery::sent:
            return QStringLiteral("sent");
        case ChatLineDelivery::waiting:
            return QStringLiteral("waiting");
        case ChatLineDelivery::notSent:
            return QStringLiteral("notSent");
        }
        return {};
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatLineList::roleNames() const
{
    return {
        { IdRole, "id" },
        { TextRole, "text" },
        { LocalRole, "local" },
        { SentAtRole, "sentAt" },
        { SenderDisplayNameRole, "senderDisplayName" },
        { IsReadRole, "isRead" },
        { DeliveryRole, "delivery" },
    };
}

} // namespace parlor
