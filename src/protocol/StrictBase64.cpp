#include "protocol/StrictBase64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PARLOR_BASE64_SSSE3 1
#endif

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

#if defined(PARLOR_BASE64_SSSE3)
// Twelve bytes to sixteen letters a step, for processors with SSSE3 (nearly all that run us; the
// rest take the table below). Each load reads sixteen bytes, so the steps stop while sixteen are
// left; the caller writes what remains. Returns where the letters end, with `in` moved past the
// bytes written.
__attribute__((target("ssse3"))) char* encodeTwelveAtATime(
    const unsigned char*& in, qsizetype count, char* out)
{
    const unsigned char* const last = in + count - 16;
    // The three bytes of each group, as 32-bit lanes b a c b, so that each of the four 6-bit
    // values lies where one multiply can move it into a byte of its own.
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    // What to add to a 6-bit value to make its letter, by range: 0 for "a".."z", 1..10 for
    // "0".."9", 11 for "+", 12 for "/", 13 for "A".."Z".
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    for (; in <= last; in += 12, out += 16) {
        const __m128i groups
            = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), spread);
        const __m128i high
            = _mm_mulhi_epu16(_mm_and_si128(groups, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
        const __m128i low
            = _mm_mullo_epi16(_mm_and_si128(groups, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
        const __m128i values = _mm_or_si128(high, low);
        __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
        range = _mm_or_si128(
            range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out), _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range)));
    }
    return out;
}

bool hasSsse3()
{
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}
#endif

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
    QByteArray text(base64Length(bytes.size()), Qt::Uninitialized);
    encodeBase64Into(bytes, text.data());
    return text;
}

char* encodeBase64Into(QByteArrayView bytes, char* out)
{
    const qsizetype whole = bytes.size() / 3;
    const qsizetype rest = bytes.size() % 3;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const wholeEnd = in + whole * 3;
#if defined(PARLOR_BASE64_SSSE3)
    if (bytes.size() >= 16 && hasSsse3())
        out = encodeTwelveAtATime(in, bytes.size(), out);
#endif
    const char* const pairs = letterPairs.letters.data();
    for (; in < wholeEnd; in += 3, out += 4) {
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
        out += 4;
    }
    return out;
}

} // namespace parlor
