/*
 * Serves a remote listing to a Qt view: setEntries swaps the whole list inside a model reset,
 * after which the view reads it again through rowCount and data.
 */
#include "model/RemoteFileEntryList.h"

#include "core/ShownText.h"

#include <utility>

namespace parlor
{

RemoteFileEntryList::RemoteFileEntryList(qsizetype maximumNameCharacters, QObject* parent)
    : QAbstractListModel(parent)
    , m_maximumNameCharacters(maximumNameCharacters)
{
}

void RemoteFileEntryList::setEntries(QList<RemoteFileEntryPayload> entries)
{
    // A reset invalidates the indexes that views hold, so an equal listing must return before it
    // begins.
    if (entries == m_entries)
        return;
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

int RemoteFileEntryList::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant RemoteFileEntryList::data(const QModelIndex& index, int role) const
{
    // Past this check the row lies within m_entries, as at() requires.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RemoteFileEntryPayload& entry = m_entries.at(index.row());
    switch (role) {
    case NameRole:
        // Only the name is bounded; the full path goes out whole.
        return boundedDisplayText(entry.name, m_maximumNameCharacters);
    case FullPathRole:
        return entry.fullPath;
    case CategoryRole:
        return entry.category;
    case IsDirectoryRole:
        return entry.isDirectory;
    case LengthRole:
        return entry.length;
    default:
        return {};
    }
}

QHash<int, QByteArray> RemoteFileEntryList::roleNames() const
{
    return {
        { NameRole, "name" },
        { FullPathRole, "fullPath" },
        { CategoryRole, "category" },
        { IsDirectoryRole, "isDirectory" },
        { LengthRole, "length" },
    };
}

} // namespace parlor
