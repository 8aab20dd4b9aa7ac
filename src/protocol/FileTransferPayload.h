#pragma once

#include "protocol/JsonField.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace parlor
{

// One step of a file transfer ("file_transfer_*" messages). Built and read by the file-transfer
// engine, which gives windowBytes, fastDirect and fastRelay their meaning. `data` is standard
// Base64 of one chunk, held as bytes; `sha256` is 64 lower-case hexadecimal digits.
struct FileTransferPayload {
    QString transferId;
    QString direction;
    QString name;
    bool isDirectory = false;
    qint64 length = 0;
    qint64 offset = 0;
    qint64 windowBytes = 0;
    bool fastDirect = false;
    bool fastRelay = false;
    std::optional<QString> sha256;
    std::optional<QByteArray> data;
    std::optional<QString> error;
    bool success = false;

    bool operator==(const FileTransferPayload&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = FileTransferPayload;
        return std::tuple { field("transferId", &R::transferId), field("direction", &R::direction),
            field("name", &R::name), field("isDirectory", &R::isDirectory), field("length", &R::length),
            field("offset", &R::offset), field("windowBytes", &R::windowBytes),
            field("fastDirect", &R::fastDirect), field("fastRelay", &R::fastRelay),
            field("sha256", &R::sha256), field("data", &R::data), field("error", &R::error),
            field("success", &R::success) };
    }
};

// The direction of files that the viewer sends.
inline constexpr QLatin1StringView kFileTransferViewerToClient { "viewer_to_client" };

} // namespace parlor
