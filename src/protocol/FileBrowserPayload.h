#pragma once

#include "protocol/JsonField.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace parlor
{

// One entry of a remote folder listing. Identified by `fullPath`; equal only when all five fields
// are, and hashed over all five.
struct RemoteFileEntryPayload {
    QString name;
    QString fullPath;
    QString category;
    bool isDirectory = false;
    qint64 length = 0;

    const QString& id() const { return fullPath; }

    bool operator==(const RemoteFileEntryPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = RemoteFileEntryPayload;
        return std::tuple { field("name", &R::name), field("fullPath", &R::fullPath),
            field("category", &R::category), field("isDirectory", &R::isDirectory),
            field("length", &R::length) };
    }
};

inline size_t qHash(const RemoteFileEntryPayload& entry, size_t seed = 0)
{
    return qHashMulti(seed, entry.name, entry.fullPath, entry.category, entry.isDirectory, entry.length);
}

// A remote file-browser request ("file_browse_request", "file_download_request": `entries` empty)
// or listing ("file_browse_response"). `entries` is required even beside an `error`.
struct FileBrowserPayload {
    QString requestId;
    QString path;
    std::optional<QString> error;
    QList<RemoteFileEntryPayload> entries;

    bool operator==(const FileBrowserPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = FileBrowserPayload;
        return std::tuple { field("requestId", &R::requestId), field("path", &R::path),
            field("error", &R::error), field("entries", &R::entries) };
    }
};

} // namespace parlor
