#include "protocol/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QStringDecoder>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace parlor::json;

namespace
{

QByteArray stringText(const QString& text)
{
    QByteArray out;
    appendString(out, text);
    return out;
}

QJsonValue parsedValue(const char* jsonNumber)
{
    return QJsonDocument::fromJson(QByteArray("{\"v\":") + jsonNumber + "}").object().value("v");
}

} // namespace

TEST(JsonText, StringEscapesAreExact)
{
    const struct {
        QString text;
        QByteArray expected;
    } cases[] = {
        { "", R"("")" },
        { "plain text 123", R"("plain text 123")" },
        { "a/b//c", R"("a\/b\/\/c")" },
        { "https://host/path", R"("https:\/\/host\/path")" },
        { "say \"hi\"", R"("say \"hi\"")" },
        { "back\\slash", R"("back\\slash")" },
        { "\b\f\n\r\t", R"("\b\f\n\r\t")" },
        { QString(QChar(0)), R"("\u0000")" },
        { "\x01\x1f", R"("\u0001\u001f")" },
        { "\x7f", "\"\x7f\"" },
        { QString::fromUtf8("\xc3\xa9t\xc3\xa9"), "\"\xc3\xa9t\xc3\xa9\"" },
        { QString::fromUtf8("\xe2\x80\xa8"), "\"\xe2\x80\xa8\"" },
        { QString::fromUtf8("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\"" },
        { QString(QChar(0xD800)) + "x", R"("\ud800x")" },
        { "x" + QString(QChar(0xDBFF)), R"("x\udbff")" },
        { QString(QChar(0xD83D)) + QString(QChar(0xD83D)) + QString(QChar(0xDE00)),
            "\"\\ud83d\xf0\x9f\x98\x80\"" },
        // U+FEFF is escaped wherever it stands: a reader takes it at the start for a byte-order
        // mark and drops it.
        { QString(QChar(0xFEFF)) + "x", R"("\ufeffx")" },
        { "x" + QString(QChar(0xFEFF)), R"("x\ufeff")" },
        { QString(QChar(0xFFFE)), "\"\xef\xbf\xbe\"" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stringText(c.text), c.expected) << c.text.toStdString();
        const QJsonDocument back = QJsonDocument::fromJson("{\"v\":" + c.expected + "}");
        EXPECT_EQ(back.object().value("v").toString(), c.text) << c.expected.toStdString();
    }
}

// Long texts take the writer's fast path, eight characters at a time; each character on its own
// takes the plain one. Every kind of character at every position of an eight-character block,
// long runs that escape to twice and six times their length, and Base64 as file chunks carry it:
// the text must come out exactly as its pieces do one by one, after what the array held before.
TEST(JsonText, LongStringsAreWrittenAsTheirCharactersOneByOne)
{
    const QString pieces[] = { "a", "Z", "0", "+", "=", "~", " ", "/", "\"", "\\", "\n", "\x01", "\x1f",
        "\x7f", QString(QChar(0xE9)), QString(QChar(0x800)), QString(QChar(0x2028)), QString(QChar(0xFFFE)),
        QString(QChar(0xFEFF)), QString::fromUtf8("\xf0\x9f\x98\x80"), QString(QChar(0xD800)),
        QString(QChar(0xDC00)) };
    const qsizetype plainPieces = 7;
    const qsizetype loneHigh = std::size(pieces) - 2;
    std::mt19937 random(20);
    QList<QString> texts { QString(10'000, u'/'), QString(10'000, QChar(1)), QString(4'000, QChar(0xFEFF)) };
    QByteArray bytes(300'000, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(random());
    texts.append(QString::fromLatin1(bytes.toBase64()));
    for (int n = 0; n < 400; ++n) {
        QString text;
        qsizetype previous = -1;
        for (int length = int(random() % 120); text.size() < length;) {
            // Mostly plain, so that blocks of eight plain characters come and go.
            qsizetype pick
                = random() % 4 ? qsizetype(random() % plainPieces) : qsizetype(random() % std::size(pieces));
            if (previous == loneHigh && pick == loneHigh + 1)
                pick = 0; // the two lone surrogates together would be a pair
            text += pieces[pick];
            previous = pick;
        }
        texts.append(text);
    }
    for (const QString& text : texts) {
        QByteArray expected = "prefix:\"";
        for (qsizetype i = 0; i < text.size(); ++i) {
            const qsizetype units
                = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
            expected += stringText(text.sliced(i, units)).chopped(1).sliced(1);
            i += units - 1;
        }
        expected += '"';
        QByteArray written = "prefix:";
        appendString(written, text);
        ASSERT_EQ(written, expected) << text.left(40).toStdString();
        const QJsonDocument back = QJsonDocument::fromJson("[" + written.sliced(7) + "]");
        EXPECT_EQ(back.array().at(0).toString(), text);
    }
}

// Byte fields (Base64 of chunks and sealed messages) are written from their UTF-8 bytes, sixteen
// at a time: whatever the bytes, the text must be exactly what the QString writer makes of
// their UTF-8 decoding (a U+FEFF at the start kept, as a decoded "\ufeff" put it there), after
// what the array held before. Every kind of byte at every
// position of a block, multi-byte characters, invalid sequences and Base64 as chunks carry it.
TEST(JsonText, ByteStringsAreWrittenAsTheirUtf8Text)
{
    const QByteArray pieces[]
        = { "a", "Z", "0", "+", "=", "~", " ", "/", "\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9",
              "\xe2\x80\xa8", "\xef\xbb\xbf", "\xf0\x9f\x98\x80", "\xed\xa0\x80", "\xc3", "\xff", "\x80" };
    const qsizetype plainPieces = 7;
    std::mt19937 random(21);
    QList<QByteArray> texts { QByteArray(10'000, '/'), QByteArray(5'000, '\x01'), "", "\xef\xbb\xbfjnErQ9D" };
    for (int length : { 0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 1000, 393'216 }) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (char& b : bytes)
            b = char(random());
        texts.append(bytes.toBase64());
    }
    for (int n = 0; n < 600; ++n) {
        QByteArray text;
        for (int length = int(random() % 120); text.size() < length;) {
            // Mostly plain, so that blocks of sixteen plain bytes come and go.
            text += random() % 4 ? pieces[random() % plainPieces] : pieces[random() % std::size(pieces)];
        }
        texts.append(text);
    }
    for (const QByteArray& text : texts) {
        QByteArray expected = "prefix:";
        QStringDecoder decoder(QStringConverter::Utf8,
            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        appendString(expected, QString(decoder.decode(text)));
        QByteArray written = "prefix:";
        appendUtf8String(written, text);
        ASSERT_EQ(written, expected) << text.left(40).toHex().toStdString();
    }
}

TEST(JsonText, ByteOrderMarkAtTheStartOfATextSurvivesAWholeDocument)
{
    // The string is the whole document here, as a message's first key could make it; Qt's reader
    // drops a raw U+FEFF at the start of its input.
    const QString text = QString(QChar(0xFEFF)) + "start";
    const QByteArray written = stringText(text);
    const QJsonDocument back = QJsonDocument::fromJson("[" + written + "]");
    EXPECT_EQ(back.array().at(0).toString(), text);
    EXPECT_FALSE(written.contains("\xef\xbb\xbf"));
}

TEST(JsonText, FloatingPointIsShortestExactForm)
{
    const struct {
        double value;
        const char* expected;
    } doubles[] = {
        { 0.0, "0" },
        { -0.0, "-0" },
        { 1.0, "1" },
        { 0.5, "0.5" },
        { 0.1, "0.1" },
        { 1.0 / 3, "0.3333333333333333" },
        { 123456789.125, "123456789.125" },
        { 1e21, "1e+21" },
        { 5e-324, "5e-324" },
        { -2.5, "-2.5" },
        { 1920, "1920" },
    };
    for (const auto& c : doubles) {
        QByteArray out;
        ASSERT_TRUE(appendDouble(out, c.value));
        EXPECT_EQ(out, QByteArray(c.expected));
        EXPECT_EQ(*readDouble(parsedValue(out.constData())), c.value) << c.expected;
    }

    const struct {
        float value;
        const char* expected;
    } floats[] = { { 2.5f, "2.5" }, { 0.1f, "0.1" }, { 3.0f, "3" }, { 1.0f / 3, "0.33333334" } };
    for (const auto& c : floats) {
        QByteArray out;
        ASSERT_TRUE(appendFloat(out, c.value));
        EXPECT_EQ(out, QByteArray(c.expected));
        EXPECT_EQ(*readFloat(parsedValue(out.constData())), c.value) << c.expected;
    }
}

TEST(JsonText, NonFiniteNumbersAreNotWritten)
{
    for (const double value : { std::numeric_limits<double>::quiet_NaN(),
             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() }) {
        QByteArray out = "x";
        EXPECT_FALSE(appendDouble(out, value));
        EXPECT_FALSE(appendFloat(out, float(value)));
        EXPECT_EQ(out, "x");
    }
}

TEST(JsonText, IntegersAreWholeAndWithin64Bits)
{
    const struct {
        const char* json;
        std::optional<qint64> expected;
    } cases[] = {
        { "2", 2 },
        { "-7", -7 },
        { "0", 0 },
        { "-0", 0 },
        { "2.0", 2 },
        { "1e3", 1000 },
        { "2.5", std::nullopt },
        { "-0.5", std::nullopt },
        { "1e-3", std::nullopt },
        { "9007199254740993", 9007199254740993LL },
        { "9223372036854775807", std::numeric_limits<qint64>::max() },
        { "-9223372036854775808", std::numeric_limits<qint64>::min() },
        { "9223372036854775808", std::nullopt },
        { "18446744073709551615", std::nullopt },
        { "1e19", std::nullopt },
        { "-1e300", std::nullopt },
        { "\"2\"", std::nullopt },
        { "true", std::nullopt },
        { "[2]", std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readInteger(parsedValue(c.json)), c.expected) << c.json;
    }
}

TEST(JsonText, FloatsOutsideTheirRangeAreRejected)
{
    EXPECT_EQ(readFloat(parsedValue("3.4e38")), 3.4e38f);
    EXPECT_EQ(readFloat(parsedValue("1e39")), std::nullopt);
    EXPECT_EQ(readFloat(parsedValue("-1e39")), std::nullopt);
    EXPECT_EQ(readFloat(parsedValue("\"2.5\"")), std::nullopt);
    EXPECT_EQ(readDouble(parsedValue("1e308")), 1e308);
    EXPECT_EQ(readDouble(parsedValue("null")), std::nullopt);
}
