#include "protocol/JsonText.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace parlor::json
{

namespace
{

// A reader that takes the text for a byte-order mark drops U+FEFF at the start of the document
// (QJsonDocument does); escaped it is an ordinary character wherever it stands.
constexpr char16_t byteOrderMark = 0xFEFF;

// The most one UTF-16 unit (or a surrogate pair) becomes: a \uXXXX escape.
constexpr qsizetype maximumBytesPerCharacter = 6;

char* writeUtf8(char* w, char32_t codePoint)
{
    if (codePoint < 0x800) {
        *w++ = char(0xC0 | (codePoint >> 6));
        *w++ = char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *w++ = char(0xE0 | (codePoint >> 12));
        *w++ = char(0x80 | ((codePoint >> 6) & 0x3F));
        *w++ = char(0x80 | (codePoint & 0x3F));
    } else {
        *w++ = char(0xF0 | (codePoint >> 18));
        *w++ = char(0x80 | ((codePoint >> 12) & 0x3F));
        *w++ = char(0x80 | ((codePoint >> 6) & 0x3F));
        *w++ = char(0x80 | (codePoint & 0x3F));
    }
    return w;
}

char* writeUnicodeEscape(char* w, char16_t c)
{
    static constexpr char hex[] = "0123456789abcdef";
    *w++ = '\\';
    *w++ = 'u';
    *w++ = hex[c >> 12];
    *w++ = hex[(c >> 8) & 0xF];
    *w++ = hex[(c >> 4) & 0xF];
    *w++ = hex[c & 0xF];
    return w;
}

char* writeEscapedAscii(char* w, char16_t c)
{
    char escape = 0;
    switch (c) {
    case u'"':
        escape = '"';
        break;
    case u'\\':
        escape = '\\';
        break;
    case u'/':
        escape = '/';
        break;
    case u'\b':
        escape = 'b';
        break;
    case u'\f':
        escape = 'f';
        break;
    case u'\n':
        escape = 'n';
        break;
    case u'\r':
        escape = 'r';
        break;
    case u'\t':
        escape = 't';
        break;
    default:
        break;
    }
    if (escape) {
        *w++ = '\\';
        *w++ = escape;
        return w;
    }
    if (c < 0x20)
        return writeUnicodeEscape(w, c);
    *w++ = char(c);
    return w;
}

// Characters that go out as they are: the common case.
inline bool isPlainAscii(char16_t c)
{
    return c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\' && c != u'/';
}

#if defined(__SSE2__)
// Eight characters at once: the bit mask (two bits a character) of those that are not plain.
inline int notPlainMask(__m128i c)
{
    // Signed compares: units from 0x8000 up read as negative and so fail the first test too.
    const __m128i plainRange
        = _mm_and_si128(_mm_cmpgt_epi16(c, _mm_set1_epi16(0x1F)), _mm_cmplt_epi16(c, _mm_set1_epi16(0x80)));
    const __m128i escaped = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(c, _mm_set1_epi16(u'"')), _mm_cmpeq_epi16(c, _mm_set1_epi16(u'\\'))),
        _mm_cmpeq_epi16(c, _mm_set1_epi16(u'/')));
    return _mm_movemask_epi8(_mm_andnot_si128(escaped, plainRange)) ^ 0xFFFF;
}
#endif

#if defined(__SSE2__)
// Sixteen bytes at once: the bit mask of those that are not plain (bytes from 0x80 up read as
// negative and so fail the range test).
inline int notPlainByteMask(__m128i c)
{
    const __m128i plainRange = _mm_cmpgt_epi8(c, _mm_set1_epi8(0x1F));
    const __m128i escaped = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('"')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\\'))),
        _mm_cmpeq_epi8(c, _mm_set1_epi8('/')));
    return _mm_movemask_epi8(_mm_andnot_si128(escaped, plainRange)) ^ 0xFFFF;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PARLOR_JSON_SSSE3 1
// Eight bytes with a "/" at the places set in an 8-bit mask, written with each "/" as "\/": the
// shuffle that spreads them (-1 leaves a zero where a backslash goes), the backslashes to put in
// those places and the length of the result.
struct SlashSpreads {
    std::array<std::array<signed char, 16>, 256> shuffle {};
    std::array<std::array<char, 16>, 256> backslashes {};
    std::array<unsigned char, 256> length {};
    constexpr SlashSpreads()
    {
        for (int mask = 0; mask < 256; ++mask) {
            int j = 0;
            for (int i = 0; i < 8; ++i) {
                if (mask >> i & 1) {
                    shuffle[size_t(mask)][size_t(j)] = -1;
                    backslashes[size_t(mask)][size_t(j)] = '\\';
                    ++j;
                }
                shuffle[size_t(mask)][size_t(j++)] = static_cast<signed char>(i);
            }
            for (int k = j; k < 16; ++k)
                shuffle[size_t(mask)][size_t(k)] = -1;
            length[size_t(mask)] = static_cast<unsigned char>(j);
        }
    }
};
constexpr SlashSpreads slashSpreads;

__attribute__((target("ssse3"))) inline __m128i spread(__m128i bytes, unsigned mask)
{
    const auto* shuffle = reinterpret_cast<const __m128i*>(slashSpreads.shuffle[mask].data());
    const auto* backslashes = reinterpret_cast<const __m128i*>(slashSpreads.backslashes[mask].data());
    return _mm_or_si128(_mm_shuffle_epi8(bytes, _mm_loadu_si128(shuffle)), _mm_loadu_si128(backslashes));
}

__attribute__((target("ssse3"))) inline char* writeSpread(char* w, __m128i c, unsigned slashes)
{
    const unsigned low = slashes & 0xFF;
    const unsigned high = slashes >> 8 & 0xFF;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), spread(c, low));
    w += slashSpreads.length[low];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), spread(_mm_srli_si128(c, 8), high));
    return w + slashSpreads.length[high];
}

// Blocks of sixteen bytes in which nothing but "/" needs escaping, written without a branch on
// where the slashes are (Base64 has one in 64 letters, at random). Stops at the first block that
// holds anything else, when fewer than sixteen bytes are left or when `limit` leaves no room for
// the next block (32 bytes at most each).
__attribute__((target("ssse3"))) void writeSlashBlocks(const char*& p, const char* end, char*& w, char* limit)
{
    const __m128i slash = _mm_set1_epi8('/');
    // Four blocks at a time: text without a slash in 64 bytes (plain text, and a third of Base64)
    // is stored as it is; otherwise each block is spread.
    while (end - p >= 64 && limit - w >= 128) {
        __m128i c[4];
        std::uint64_t notPlain = 0, slashes = 0;
        for (int k = 0; k < 4; ++k) {
            c[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + k);
            notPlain |= std::uint64_t(unsigned(notPlainByteMask(c[k]))) << (16 * k);
            slashes |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(c[k], slash)))) << (16 * k);
        }
        if (notPlain != slashes)
            break;
        if (slashes == 0) {
            for (int k = 0; k < 4; ++k)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(w) + k, c[k]);
            w += 64;
        } else {
            for (int k = 0; k < 4; ++k)
                w = writeSpread(w, c[k], unsigned(slashes >> (16 * k)) & 0xFFFF);
        }
        p += 64;
    }
    while (end - p >= 16 && limit - w >= 32) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int notPlain = notPlainByteMask(c);
        const int slashes = _mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('/')));
        if (notPlain != slashes)
            return;
        w = writeSpread(w, c, unsigned(slashes));
        p += 16;
    }
}

bool hasSsse3()
{
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}
#endif

template <class T> bool appendFloating(QByteArray& out, T value)
{
    if (!std::isfinite(value)) {
        return false;
    }
    std::array<char, 64> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr - buffer.data());
    return true;
}

} // namespace

void appendString(QByteArray& out, QStringView text)
{
    // Base64 file chunks and sealed payloads of half a megabyte pass through here: the text is
    // written straight into the array, eight plain characters at a time where the processor
    // allows, with room for every character plus an eighth (a Base64 "/" takes two bytes);
    // the array grows by doubling when escapes need more.
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    const qsizetype start = out.size();
    out.resize(start + text.size() + text.size() / 8 + 2 * maximumBytesPerCharacter);
    char* w = out.data() + start;
    char* limit = out.data() + out.size() - maximumBytesPerCharacter;
    const auto makeRoom = [&](qsizetype bytes) {
        if (limit - w >= bytes)
            return;
        const qsizetype written = w - out.data();
        out.resize(std::max(out.size() * 2, written + bytes + maximumBytesPerCharacter));
        w = out.data() + written;
        limit = out.data() + out.size() - maximumBytesPerCharacter;
    };
    *w++ = '"';
    while (p < end) {
#if defined(__SSE2__)
        while (end - p >= 8) {
            makeRoom(16);
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const int notPlain = notPlainMask(c);
            // The block goes out narrowed and whole: the bytes from the first character that is
            // not plain on are written over.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(c, c));
            if (notPlain == 0) {
                p += 8;
                w += 8;
                continue;
            }
            // Base64 has one "/" in 64 characters and nothing else to escape: the plain ones
            // before it are already written, the "\/" follows, and the next block starts after it.
            const int first = std::countr_zero(unsigned(notPlain)) / 2;
            if (p[first] == u'/') {
                p += first + 1;
                w += first;
                *w++ = '\\';
                *w++ = '/';
                continue;
            }
            p += first;
            w += first;
            break;
        }
#endif
        while (p < end && isPlainAscii(*p)) {
            makeRoom(1);
            *w++ = char(*p++);
        }
        if (p == end)
            break;
        makeRoom(maximumBytesPerCharacter);
        const char16_t c = *p++;
        if (c < 0x80) {
            w = writeEscapedAscii(w, c);
        } else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
            w = writeUtf8(w, QChar::surrogateToUcs4(c, *p++));
        } else if (QChar::isSurrogate(c) || c == byteOrderMark) {
            w = writeUnicodeEscape(w, c);
        } else {
            w = writeUtf8(w, c);
        }
    }
    makeRoom(1);
    *w++ = '"';
    out.truncate(w - out.data());
}

void appendUtf8String(QByteArray& out, QByteArrayView utf8)
{
    const char* p = utf8.data();
    const char* const end = p + utf8.size();
    const qsizetype start = out.size();
    // Room for every byte plus an eighth (a Base64 "/" takes two); escapes beyond that grow it.
    out.resize(start + utf8.size() + utf8.size() / 8 + 2 * maximumBytesPerCharacter);
    char* w = out.data() + start;
    char* limit = out.data() + out.size() - maximumBytesPerCharacter;
    const auto makeRoom = [&](qsizetype bytes) {
        if (limit - w >= bytes)
            return;
        const qsizetype written = w - out.data();
        out.resize(std::max(out.size() * 2, written + bytes + maximumBytesPerCharacter));
        w = out.data() + written;
        limit = out.data() + out.size() - maximumBytesPerCharacter;
    };
    *w++ = '"';
#if defined(PARLOR_JSON_SSSE3)
    const bool ssse3 = hasSsse3();
#endif
    while (p < end) {
#if defined(__SSE2__)
        while (end - p >= 16) {
            makeRoom(32);
#if defined(PARLOR_JSON_SSSE3)
            if (ssse3) {
                writeSlashBlocks(p, end, w, limit);
                if (end - p < 16)
                    break;
                makeRoom(32);
            }
#endif
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const int notPlain = notPlainByteMask(c);
            // The block goes out whole: the bytes from the first one that is not plain on are
            // written over.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), c);
            if (notPlain == 0) {
                p += 16;
                w += 16;
                continue;
            }
            // Base64 has one "/" in 64 letters and nothing else to escape: the plain bytes before
            // it are already written, the "\/" follows, and the next block starts after it.
            const int first = std::countr_zero(unsigned(notPlain));
            if (p[first] == '/') {
                p += first + 1;
                w += first;
                *w++ = '\\';
                *w++ = '/';
                continue;
            }
            p += first;
            w += first;
            break;
        }
#endif
        while (p < end && isPlainAscii(char16_t(static_cast<unsigned char>(*p)))) {
            makeRoom(1);
            *w++ = *p++;
        }
        if (p == end)
            break;
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            // Text beyond ASCII takes the QString road from its start, so that every rule of
            // appendString and of the UTF-8 decoding (an invalid sequence, U+FEFF) holds as it is.
            out.truncate(start);
            // Kept whole: a text that begins with U+FEFF must keep it (fromUtf8 drops it there).
            QStringDecoder decoder(QStringConverter::Utf8,
                QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            appendString(out, QString(decoder.decode(utf8)));
            return;
        }
        makeRoom(maximumBytesPerCharacter);
        w = writeEscapedAscii(w, char16_t(c));
        ++p;
    }
    makeRoom(1);
    *w++ = '"';
    out.truncate(w - out.data());
}

void appendKey(QByteArray& out, std::string_view key, bool& first)
{
    if (!first) {
        out.append(',');
    }
    first = false;
    out.append('"');
    out.append(key.data(), qsizetype(key.size()));
    out.append("\":", 2);
}

void appendInteger(QByteArray& out, qint64 value)
{
    std::array<char, 24> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr - buffer.data());
}

bool appendDouble(QByteArray& out, double value)
{
    return appendFloating(out, value);
}

bool appendFloat(QByteArray& out, float value)
{
    return appendFloating(out, value);
}

std::optional<qint64> readInteger(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    // toInteger answers its default for a fraction or an out-of-range double; two different
    // defaults tell that apart from a genuine value.
    const qint64 integer = value.toInteger(0);
    if (integer == 0 && value.toInteger(1) != 0) {
        return std::nullopt;
    }
    return integer;
}

std::optional<double> readDouble(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    return value.toDouble();
}

std::optional<float> readFloat(const QJsonValue& value)
{
    const std::optional<double> number = readDouble(value);
    if (!number || std::fabs(*number) > double(std::numeric_limits<float>::max())) {
        return std::nullopt;
    }
    return float(*number);
}

} // namespace parlor::json
