/*
 * Lists one local folder as rows for a file chooser and supplies the home folder as a URL.
 * setFolder swaps the folder and its rows inside one model reset and then emits folderChanged. The
 * path, the parent and the row lookups are worked out from those two members on each call, so
 * nothing else has to be kept in step.
 */
#include "ui/FileChooserPlaces.h"

#include <QDir>
#include <QFileInfo>

namespace parlor
{

QUrl FileChooserPlaces::home() const
{
    return QUrl::fromLocalFile(QDir::homePath());
}

void FileChooserFolder::setFolder(const QUrl& folder)
{
    const QFileInfo info(folder.toLocalFile());
    if (!folder.isLocalFile() || !info.isDir() || !info.isReadable())
        return;
    const QDir dir(info.absoluteFilePath());
    // System entries (pipes, sockets, devices, dangling links) cannot be sent.
    const QFileInfoList items
        = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Readable,
            QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    // The disk is read before the reset begins; the folder and the rows change only between begin
    // and end, because views must drop their old indexes first.
    beginResetModel();
    m_folder = QUrl::fromLocalFile(dir.absolutePath());
    m_entries.clear();
    m_entries.reserve(items.size());
    for (const QFileInfo& item : items)
        m_entries.append(
            Entry { QUrl::fromLocalFile(item.absoluteFilePath()), item.fileName(), item.isDir() });
    endResetModel();
    // Comes after the reset, so a handler that reads the count or a name gets the new rows.
    // Setting the same folder again also reaches this point and lists it afresh.
    Q_EMIT folderChanged();
}

QString FileChooserFolder::path() const
{
    return m_folder.isEmpty() ? QString() : QDir::toNativeSeparators(m_folder.toLocalFile());
}

QUrl FileChooserFolder::parentFolder() const
{
    if (m_folder.isEmpty())
        return {};
    QDir dir(m_folder.toLocalFile());
    // cdUp also fails when the parent no longer exists, not only at the root.
    if (!dir.cdUp())
        return {};
    return QUrl::fromLocalFile(dir.absolutePath());
}

QString FileChooserFolder::nameAt(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries[row].name : QString();
}

int FileChooserFolder::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant FileChooserFolder::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry& entry = m_entries[index.row()];
    switch (role) {
    case FileUrlRole:
        return entry.url;
    case FileNameRole:
    case Qt::DisplayRole:
        return entry.name;
    case FileIsDirRole:
        return entry.isDir;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileChooserFolder::roleNames() const
{
    return { { FileUrlRole, "fileUrl" }, { FileNameRole, "fileName" }, { FileIsDirRole, "fileIsDir" } };
}

} // namespace parlor
