#pragma once

#include "protocol/FileBrowserPayload.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>

namespace parlor
{

// The shown listing of the remote browser as its list reads it: one row per entry, each field a
// role. A row's values are made when the list asks for them, which it does only for the rows it
// shows, so a listing of many thousand entries costs its entries and nothing per row besides.
class RemoteFileEntryList final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        FullPathRole,
        CategoryRole,
        IsDirectoryRole,
        LengthRole,
    };

    // The shown name: the agent's name bounded to this many characters.
    explicit RemoteFileEntryList(qsizetype maximumNameCharacters, QObject* parent = nullptr);

    const QList<RemoteFileEntryPayload>& entries() const { return m_entries; }
    // Replaces every row; an equal listing changes nothing.
    void setEntries(QList<RemoteFileEntryPayload> entries);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    qsizetype m_maximumNameCharacters;
    QList<RemoteFileEntryPayload> m_entries;
};

} // namespace parlor
