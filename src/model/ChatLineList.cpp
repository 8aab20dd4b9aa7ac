#include "model/ChatLineList.h"

namespace parlor
{

void ChatLineList::append(const SessionChatMessage& line)
{
    const qsizetype row = m_lines.size();
    beginInsertRows(QModelIndex(), int(row), int(row));
    m_lines.append(line);
    if (!m_firstRowOfId.contains(line.id))
        m_firstRowOfId.insert(line.id, row);
    if (!line.local)
        m_remoteIds.insert(line.id);
    endInsertRows();
}

bool ChatLineList::markRead(const QString& id)
{
    const auto found = m_firstRowOfId.constFind(id);
    if (found == m_firstRowOfId.cend())
        return false;
    SessionChatMessage& line = m_lines[*found];
    if (line.isRead)
        return false;
    line.isRead = true;
    const QModelIndex changed = index(int(*found));
    Q_EMIT dataChanged(changed, changed, { IsReadRole });
    return true;
}

void ChatLineList::clear()
{
    if (m_lines.isEmpty())
        return;
    beginResetModel();
    m_lines.clear();
    m_firstRowOfId.clear();
    m_remoteIds.clear();
    endResetModel();
}

int ChatLineList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant ChatLineList::data(const QModelIndex& index, int role) const
{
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
    };
}

} // namespace parlor
