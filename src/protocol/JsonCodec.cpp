/*
 * Turns JSON text into an object in stages, starting with the cheap size check; the first stage
 * that refuses the text ends the parse.
 */
#include "protocol/JsonCodec.h"

#include "protocol/JsonPreScan.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace parlor::json
{

std::optional<QJsonObject> parseObject(QByteArrayView text, DecodeFailure& failure)
{
    if (text.size() > kMaxJsonTextBytes) {
        failure.kind = DecodeFailure::Kind::TooLarge;
        return std::nullopt;
    }
    if (!preScanJson(text, failure)) {
        return std::nullopt;
    }
    QJsonParseError error;
    // The bytes are borrowed, not copied, so `text` must stay alive until fromJson returns.
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &error);
    if (error.error != QJsonParseError::NoError) {
        failure.kind = DecodeFailure::Kind::InvalidJson;
        failure.detail = error.errorString();
        return std::nullopt;
    }
    // A top-level array is valid to fromJson, so it needs its own refusal.
    if (!document.isObject()) {
        failure.kind = DecodeFailure::Kind::NotAnObject;
        return std::nullopt;
    }
    return document.object();
}

} // namespace parlor::json
