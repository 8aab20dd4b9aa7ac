#include "protocol/JsonText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace parlor::json
{

namespace
{

// A reader that takes the text for a byte-order mark drops U+FEFF at the start of the document
// (QJsonDocument does); escaped it is an ordinary character wherever it stands.
constexpr char16_t byteOrderMark = 0xFEFF;

void appendUtf8(QByteArray& out, char32_t codePoint)
{
    if (codePoint < 0x800) {
        out.append(char(0xC0 | (codePoint >> 6)));
        out.append(char(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.append(char(0xE0 | (codePoint >> 12)));
        out.append(char(0x80 | ((codePoint >> 6) & 0x3F)));
        out.append(char(0x80 | (codePoint & 0x3F)));
    } else {
        out.append(char(0xF0 | (codePoint >> 18)));
        out.append(char(0x80 | ((codePoint >> 12) & 0x3F)));
        out.append(char(0x80 | ((codePoint >> 6) & 0x3F)));
        out.append(char(0x80 | (codePoint & 0x3F)));
    }
}

void appendUnicodeEscape(QByteArray& out, char16_t c)
{
    static constexpr char hex[] = "0123456789abcdef";
    const char escaped[6]
        = { '\\', 'u', hex[c >> 12], hex[(c >> 8) & 0xF], hex[(c >> 4) & 0xF], hex[c & 0xF] };
    out.append(escaped, 6);
}

void appendEscapedAscii(QByteArray& out, char16_t c)
{
    switch (c) {
    case u'"':
        out.append("\\\"", 2);
        return;
    case u'\\':
        out.append("\\\\", 2);
        return;
    case u'/':
        out.append("\\/", 2);
        return;
    case u'\b':
        out.append("\\b", 2);
        return;
    case u'\f':
        out.append("\\f", 2);
        return;
    case u'\n':
        out.append("\\n", 2);
        return;
    case u'\r':
        out.append("\\r", 2);
        return;
    case u'\t':
        out.append("\\t", 2);
        return;
    default:
        break;
    }
    if (c < 0x20) {
        appendUnicodeEscape(out, c);
        return;
    }
    out.append(char(c));
}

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

// Characters that go out as they are: the common case, copied in runs.
inline bool isPlainAscii(char16_t c)
{
    return c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\' && c != u'/';
}

void appendString(QByteArray& out, QStringView text)
{
    // Base64 file chunks of 512 KiB pass through here twice per chunk: runs of plain characters
    // are narrowed in one go rather than appended one by one.
    out.reserve(out.size() + text.size() + 2);
    out.append('"');
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p < end) {
        const char16_t* const run = p;
        while (p < end && isPlainAscii(*p))
            ++p;
        if (p > run) {
            const qsizetype at = out.size();
            out.resize(at + (p - run));
            char* target = out.data() + at;
            for (const char16_t* c = run; c < p; ++c)
                *target++ = char(*c);
            if (p == end)
                break;
        }
        const char16_t c = *p++;
        if (c < 0x80) {
            appendEscapedAscii(out, c);
            continue;
        }
        if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
            appendUtf8(out, QChar::surrogateToUcs4(c, *p++));
        } else if (QChar::isSurrogate(c) || c == byteOrderMark) {
            appendUnicodeEscape(out, c);
        } else {
            appendUtf8(out, c);
        }
    }
    out.append('"');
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
