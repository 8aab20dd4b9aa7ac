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

// The value of every byte as a Base64 letter, -1 for a byte that is none (the padding included).
struct LetterValues {
    std::array<signed char, 256> values {};
    constexpr LetterValues()
    {
        for (signed char& value : values)
            value = -1;
        for (int i = 0; i < 64; ++i)
            values[size_t(static_cast<unsigned char>(alphabet[i]))] = static_cast<signed char>(i);
    }
};
constexpr LetterValues letterValues;

} // namespace

std::optional<QByteArray> decodeStrictBase64(QStringView text)
{
    // A letter beyond ASCII is no Base64 letter; the rest is its own Latin-1 form.
    for (const QChar c : text)
        if (c.unicode() > 0x7F)
            return std::nullopt;
    const QByteArray ascii = text.toLatin1();
    return decodeStrictBase64(QByteArrayView(ascii));
}

std::optional<QByteArray> decodeStrictBase64(QByteArrayView text)
{
    const qsizetype length = text.size();
    if (length % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    if (length > 0 && text[length - 1] == '=')
        padding = (text[length - 2] == '=') ? 2 : 1;
    // One pass checks and decodes: a chunk of half a megabyte is read once.
    const qsizetype letters = length - padding;
    QByteArray bytes(letters * 3 / 4, Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    char* out = bytes.data();
    const signed char* const values = letterValues.values.data();
    qsizetype i = 0;
    for (; i + 4 <= letters; i += 4, out += 3) {
        const int a = values[in[i]], b = values[in[i + 1]], c = values[in[i + 2]], d = values[in[i + 3]];
        if ((a | b | c | d) < 0)
            return std::nullopt;
        const unsigned value = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | unsigned(d);
        out[0] = char(value >> 16);
        out[1] = char(value >> 8);
        out[2] = char(value);
    }
    // Before the padding: 2 letters with "==", 3 with "=".
    const qsizetype rest = letters - i;
    unsigned value = 0;
    for (qsizetype k = 0; k < rest; ++k) {
        const int letter = values[in[i + k]];
        if (letter < 0)
            return std::nullopt;
        value = value << 6 | unsigned(letter);
    }
    // The last letter carries bits beyond the last byte: 4 with "==", 2 with "=". They must be
    // zero, or two texts would decode to the same bytes and only one of them is ours.
    if (rest == 2) {
        if (value & 0xF)
            return std::nullopt;
        out[0] = char(value >> 4);
    } else if (rest == 3) {
        if (value & 0x3)
            return std::nullopt;
        out[0] = char(value >> 10);
        out[1] = char(value >> 2);
    }
    return bytes;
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
