#include "protocol/StrictBase64.h"

namespace parlor
{

namespace
{

bool isBase64Letter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+'
        || c == u'/';
}

} // namespace

std::optional<QByteArray> decodeStrictBase64(QStringView text)
{
    const qsizetype length = text.size();
    if (length % 4 != 0) {
        return std::nullopt;
    }
    qsizetype padding = 0;
    if (length > 0 && text[length - 1] == u'=') {
        padding = (text[length - 2] == u'=') ? 2 : 1;
    }
    for (qsizetype i = 0; i < length - padding; ++i) {
        if (!isBase64Letter(text[i].unicode())) {
            return std::nullopt;
        }
    }
    // Every character is now ASCII, so the Latin-1 form is the text itself.
    const QByteArray ascii = text.toLatin1();
    auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        return std::nullopt;
    }
    return std::move(result.decoded);
}

QString encodeBase64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace parlor
