#include "protocol/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
