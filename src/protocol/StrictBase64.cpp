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

int base64Value(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    return c == u'+' ? 62 : 63;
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
    // The letter before the padding carries bits beyond the last byte: 4 with "==", 2 with "=".
    // They must be zero, or two texts would decode to the same bytes and only one of them is ours.
    if (padding > 0) {
        const int spareBits = padding == 2 ? 0xF : 0x3;
        if (base64Value(text[length - padding - 1].unicode()) & spareBits)
            return std::nullopt;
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
