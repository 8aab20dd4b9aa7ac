#include "protocol/StrictBase64.h"

#include <array>
#include <cstring>

namespace parlor
{

namespace
{

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two letters of every 12-bit value: a chunk of half a megabyte is then two look-ups per three
// bytes instead of four.
struct LetterPairs {
    std::array<char, 2 * 4096> letters {};
    constexpr LetterPairs()
    {
        for (int value = 0; value < 4096; ++value) {
            letters[size_t(2 * value)] = alphabet[value >> 6];
            letters[size_t(2 * value + 1)] = alphabet[value & 0x3F];
        }
    }
};
constexpr LetterPairs letterPairs;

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

std::optional<QByteArray> decodeStrictBase64(QByteArrayView text)
{
    const qsizetype length = text.size();
    if (length % 4 != 0) {
        return std::nullopt;
    }
    qsizetype padding = 0;
    if (length > 0 && text[length - 1] == '=') {
        padding = (text[length - 2] == '=') ? 2 : 1;
    }
    for (qsizetype i = 0; i < length - padding; ++i) {
        if (!isBase64Letter(char16_t(static_cast<unsigned char>(text[i])))) {
            return std::nullopt;
        }
    }
    if (padding > 0) {
        const int spareBits = padding == 2 ? 0xF : 0x3;
        if (base64Value(char16_t(static_cast<unsigned char>(text[length - padding - 1]))) & spareBits)
            return std::nullopt;
    }
    auto result = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(text.data(), length), QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        return std::nullopt;
    }
    return std::move(result.decoded);
}

QString encodeBase64(const QByteArray& bytes)
{
    return QString::fromLatin1(encodeBase64Bytes(bytes));
}

QByteArray encodeBase64Bytes(QByteArrayView bytes)
{
    const qsizetype whole = bytes.size() / 3;
    const qsizetype rest = bytes.size() % 3;
    QByteArray text((whole + (rest ? 1 : 0)) * 4, Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* out = text.data();
    const char* const pairs = letterPairs.letters.data();
    for (qsizetype i = 0; i < whole; ++i, in += 3, out += 4) {
        const unsigned value = unsigned(in[0]) << 16 | unsigned(in[1]) << 8 | in[2];
        std::memcpy(out, pairs + 2 * (value >> 12), 2);
        std::memcpy(out + 2, pairs + 2 * (value & 0xFFF), 2);
    }
    if (rest) {
        const unsigned value = unsigned(in[0]) << 16 | (rest == 2 ? unsigned(in[1]) << 8 : 0u);
        out[0] = alphabet[value >> 18];
        out[1] = alphabet[(value >> 12) & 0x3F];
        out[2] = rest == 2 ? alphabet[(value >> 6) & 0x3F] : '=';
        out[3] = '=';
    }
    return text;
}

} // namespace parlor
