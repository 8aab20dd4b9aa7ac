#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace parlor
{

// Where the file chooser starts: the user's home folder (QML has no standard paths of its own in
// Qt 6.4 without the QtCore module).
class FileChooserPlaces : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl home READ home CONSTANT)

public:
    using QObject::QObject;
    QUrl home() const;
};

// The items of the one folder the file chooser shows: folders first, then files, each group by
// name regardless of case; hidden items, unreadable items and anything that is neither a file nor
// a folder are left out. Listed at once when the folder is set, so that `folder`, `path`,
// `parentFolder` and the rows change together: the chooser's path line and its "Enclosing Folder"
// never speak of another folder than the rows.
class FileChooserFolder : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    // Setting a URL that is not a readable local folder keeps the folder shown.
    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
    // The folder as the user reads it (a local path); empty before a folder is set.
    Q_PROPERTY(QString path READ path NOTIFY folderChanged)
    // Empty at the root.
    Q_PROPERTY(QUrl parentFolder READ parentFolder NOTIFY folderChanged)
    Q_PROPERTY(int count READ count NOTIFY folderChanged)

public:
    enum Role { FileUrlRole = Qt::UserRole + 1, FileNameRole, FileIsDirRole };

    using QAbstractListModel::QAbstractListModel;

    QUrl folder() const { return m_folder; }
    void setFolder(const QUrl& folder);
    QString path() const;
    QUrl parentFolder() const;
    int count() const { return int(m_entries.size()); }

    // The row's name (for the screens' keyboard and tests), empty outside the rows.
    Q_INVOKABLE QString nameAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void folderChanged();

private:
    struct Entry {
        QUrl url;
        QString name;
        bool isDir = false;
    };
    QUrl m_folder;
    QList<Entry> m_entries;
};

} // namespace parlor
