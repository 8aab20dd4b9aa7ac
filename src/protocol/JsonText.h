#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QStringView>

#include <optional>
#include <string_view>

// The scalar pieces of the JSON text that records are written as and read from. The writer is our
// own rather than QJsonDocument's because the wire form needs the keys in declaration order and a
// forward slash escaped, and QJsonDocument sorts keys and leaves "/" as it is.
namespace parlor::json
{

// A JSON string: `"` and `\` escaped, `/` written as `\/`, the control characters below 0x20 as
// \b \f \n \r \t or \u00XX; everything else, non-ASCII included, goes out as UTF-8. A lone UTF-16
// surrogate (which a received "\ud800" escape can put into a QString) has no UTF-8 form and is
// written as its \uXXXX escape, so that it reads back unchanged; so is U+FEFF, which a reader may
// take for a byte-order mark and drop.
void appendString(QByteArray& out, QStringView text);

// The same JSON string for text held as UTF-8 bytes, byte for byte what appendString writes for
// QString::fromUtf8 of them (an invalid sequence included). ASCII, such as Base64, is escaped
// straight from the bytes, sixteen at a time where the processor allows.
void appendUtf8String(QByteArray& out, QByteArrayView utf8);

// `"key":`, preceded by a comma unless `first`. Keys are the records' own field names (plain ASCII
// identifiers), so they are written as they are.
void appendKey(QByteArray& out, std::string_view key, bool& first);

void appendInteger(QByteArray& out, qint64 value);

// The shortest decimal form that reads back as the same value. Returns false for NaN and infinity,
// which JSON cannot express; nothing is appended then.
[[nodiscard]] bool appendDouble(QByteArray& out, double value);
[[nodiscard]] bool appendFloat(QByteArray& out, float value);

// A JSON number that is a whole number within the signed 64-bit range. QJsonDocument keeps integer
// text that fits in 64 bits exactly; other numbers (fractions, exponents, integers beyond the range)
// become doubles, which are accepted only when whole and in range. Consequence of going through
// QJsonDocument: "2.0" and "1e3" are read as 2 and 1000, and a number written in fraction or
// exponent form above 2^53 is read as the double nearest to it.
std::optional<qint64> readInteger(const QJsonValue& value);

// Any JSON number. QJsonDocument already rejects numbers that overflow a double.
std::optional<double> readDouble(const QJsonValue& value);

// Any JSON number within the range of a 32-bit float, rounded to the nearest float.
std::optional<float> readFloat(const QJsonValue& value);

} // namespace parlor::json
