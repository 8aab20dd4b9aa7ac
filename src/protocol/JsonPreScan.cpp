/*
 * Walks the raw bytes once, without building any values, and refuses text that is too loose or too
 * costly to parse. Two flags tell whether the current byte lies in a string or in a number or
 * literal, and a small stack counts the commas of each open container. Depth and container size
 * are checked on the way, but the ratios of values and containers to bytes only after the last
 * byte. Bracket pairing, unclosed strings and general grammar are not checked here.
 */
#include "protocol/JsonPreScan.h"

#include <array>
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

// A character that can continue a number or a literal (true, false, null) once one has started.
bool isScalarCharacter(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || c == 'E' || c == '.' || c == '+' || c == '-';
}

// Clears the path because the scan knows no keys, and returns false so that callers can refuse and
// leave in one statement.
bool refuse(DecodeFailure& failure, DecodeFailure::Kind kind, const char* why)
{
    failure.kind = kind;
    failure.path.clear();
    failure.detail = QString::fromLatin1(why);
    return false;
}

} // namespace

bool preScanJson(QByteArrayView text, DecodeFailure& failure)
{
    const char* const data = text.data();
    const qsizetype size = text.size();
    struct Container {
        bool object = false;
        qsizetype separators = 0;
    };
    // Slot 0 stands for the top level, outside any container, hence one slot more than the depth
    // limit.
    std::array<Container, kMaxJsonDepth + 1> open {};
    int depth = 0;
    qsizetype values = 0;
    qsizetype containers = 0;
    bool inString = false;
    bool inScalar = false;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '"') {
                inString = false;
            } else if (c == '\\') {
                if (i + 1 >= size) {
                    return refuse(failure, DecodeFailure::Kind::InvalidJson, "not strict JSON");
                }
                const char escaped = data[++i];
                if (escaped == 'u') {
                    // `i` is on the "u" here, so the last of the four digits is at `i + 4` and
                    // must lie inside the text.
                    if (i + 4 >= size || !isHexDigit(data[i + 1]) || !isHexDigit(data[i + 2])
                        || !isHexDigit(data[i + 3]) || !isHexDigit(data[i + 4])) {
                        return refuse(failure, DecodeFailure::Kind::InvalidJson, "not strict JSON");
                    }
                    i += 4;
                } else if (!std::strchr("\"\\/bfnrt", escaped) || escaped == '\0') {
                    return refuse(failure, DecodeFailure::Kind::InvalidJson, "not strict JSON");
                }
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return refuse(failure, DecodeFailure::Kind::InvalidJson, "not strict JSON");
            }
            continue;
        }
        if (isScalarCharacter(c)) {
            // Outside strings a dot can only belong to a number, which needs digits on both sides.
            if (c == '.' && (i == 0 || !isDigit(data[i - 1]) || i + 1 >= size || !isDigit(data[i + 1]))) {
                return refuse(failure, DecodeFailure::Kind::InvalidJson, "not strict JSON");
            }
            // A run counts once, at its first character: `true` or `-12.5` is one value.
            if (!inScalar) {
                inScalar = true;
                ++values;
            }
            continue;
        }
        // Whitespace ends a run as well, so `1 2` counts as two values.
        inScalar = false;
        switch (c) {
        case '"':
            inString = true;
            ++values;
            break;
        case '{':
        case '[':
            if (depth == kMaxJsonDepth) {
                return refuse(failure, DecodeFailure::Kind::TooLarge, "nested too deeply");
            }
            open[++depth] = Container { c == '{', 0 };
            ++values;
            ++containers;
            break;
        case '}':
        case ']':
            // A stray closing bracket is the parser's to report.
            if (depth > 0) {
                --depth;
            }
            break;
        case ',': {
            Container& container = open[depth];
            // Separators plus one is the container's size once the text is valid JSON.
            const qsizetype limit = container.object ? kMaxJsonObjectMembers : kMaxJsonArrayElements;
            // The 256th comma in an object announces a 257th key and is refused, while 256 keys
            // need only 255 commas. Commas at depth 0 are not counted.
            if (depth > 0 && ++container.separators >= limit) {
                return refuse(failure, DecodeFailure::Kind::TooLarge,
                    container.object ? "too many keys in one object" : "too many elements in one array");
            }
            break;
        }
        default:
            break;
        }
    }
    // The division rounds down: 4097 values pass with 24582 bytes (24582 / 6 = 4097) but not with
    // 24581. Keys count too, so `{"a":1}` holds three values.
    if (values > kJsonValuesAlwaysAllowed && values > size / kMinJsonBytesPerValue) {
        return refuse(failure, DecodeFailure::Kind::TooLarge, "too many values for its size");
    }
    if (containers > kJsonContainersAlwaysAllowed && containers > size / kMinJsonBytesPerContainer) {
        return refuse(failure, DecodeFailure::Kind::TooLarge, "too many objects and arrays for its size");
    }
    return true;
}

} // namespace parlor::json
