#include "protocol/JsonCodec.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cstring>

namespace parlor::json
{

namespace
{

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// QJsonDocument accepts a few things that JSON does not: raw control characters inside strings,
// unknown escapes ("\q" reads as "q") and numbers like ".5" or "1.". A text with any of them is
// malformed and is refused here, before it is parsed; everything else is left to the parser.
bool hasLenientSyntax(QByteArrayView text)
{
    const char* const data = text.data();
    const qsizetype size = text.size();
    bool inString = false;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '"') {
                inString = false;
            } else if (c == '\\') {
                if (i + 1 >= size) {
                    return true;
                }
                const char escaped = data[++i];
                if (escaped == 'u') {
                    if (i + 4 >= size || !isHexDigit(data[i + 1]) || !isHexDigit(data[i + 2])
                        || !isHexDigit(data[i + 3]) || !isHexDigit(data[i + 4])) {
                        return true;
                    }
                    i += 4;
                } else if (!std::strchr("\"\\/bfnrt", escaped) || escaped == '\0') {
                    return true;
                }
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return true;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '.') {
            // Outside strings a dot can only belong to a number, which needs digits on both sides.
            if (i == 0 || !isDigit(data[i - 1]) || i + 1 >= size || !isDigit(data[i + 1])) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

std::optional<QJsonObject> parseObject(QByteArrayView text, DecodeFailure& failure)
{
    if (text.size() > kMaxJsonTextBytes) {
        failure.kind = DecodeFailure::Kind::TooLarge;
        return std::nullopt;
    }
    if (hasLenientSyntax(text)) {
        failure.kind = DecodeFailure::Kind::InvalidJson;
        failure.detail = QStringLiteral("not strict JSON");
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &error);
    if (error.error != QJsonParseError::NoError) {
        failure.kind = DecodeFailure::Kind::InvalidJson;
        failure.detail = error.errorString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        failure.kind = DecodeFailure::Kind::NotAnObject;
        return std::nullopt;
    }
    return document.object();
}

} // namespace parlor::json
