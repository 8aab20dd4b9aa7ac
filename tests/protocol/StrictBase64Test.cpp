#include "protocol/StrictBase64.h"

#include <gtest/gtest.h>

#include <random>

using parlor::decodeStrictBase64;
using parlor::encodeBase64;
using parlor::encodeBase64Bytes;

TEST(StrictBase64, AcceptsOnlyPaddedStandardAlphabet)
{
    const struct {
        const char* text;
        std::optional<QByteArray> expected;
    } cases[] = {
        { "", QByteArray() },
        { "QQ==", QByteArray("A") },
        { "QUI=", QByteArray("AB") },
        { "QUJD", QByteArray("ABC") },
        { "+/+/", QByteArray::fromHex("fbffbf") },
        { "QQ", std::nullopt }, // padding missing
        { "QUI", std::nullopt }, // padding missing
        { "QQ=", std::nullopt }, // short padding
        { "QQ===", std::nullopt }, // length not a multiple of four
        { "Q===", std::nullopt }, // three padding characters
        { "====", std::nullopt },
        { "Q=Q=", std::nullopt }, // padding inside
        { "QUJD\nQUJD", std::nullopt }, // line break
        { "QUJD QUJD", std::nullopt }, // blank
        { " QUJD", std::nullopt },
        { "QUJD\r\n", std::nullopt },
        { "-_-_", std::nullopt }, // URL-safe alphabet
        { "QU*D", std::nullopt },
        { "QUJ\xc3\xa9", std::nullopt },
        // Bits beyond the last byte must be zero: otherwise two texts decode to the same bytes.
        { "sbG8oxE=", QByteArray::fromHex("b1b1bca311") },
        { "sbG8oxG=", std::nullopt },
        { "sbG8oxH=", std::nullopt },
        { "QR==", std::nullopt },
        { "QX==", std::nullopt },
        { "Qw==", QByteArray("C") },
        { "QUJ=", std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeStrictBase64(QString::fromUtf8(c.text)), c.expected) << c.text;
        EXPECT_EQ(decodeStrictBase64(QByteArrayView(c.text)), c.expected) << c.text << " (as bytes)";
    }
}

TEST(StrictBase64, RoundTripsEveryLengthModuloThree)
{
    QByteArray bytes;
    for (int length = 0; length < 70; ++length) {
        const QString text = encodeBase64(bytes);
        EXPECT_EQ(text.size() % 4, 0);
        EXPECT_FALSE(text.contains(u'\n'));
        EXPECT_EQ(decodeStrictBase64(text), bytes);
        EXPECT_EQ(encodeBase64Bytes(bytes), bytes.toBase64());
        EXPECT_EQ(decodeStrictBase64(QByteArrayView(bytes.toBase64())), bytes);
        bytes.append(char(length * 37 + 11));
    }
    // Every byte value in every position of a group of three.
    QByteArray all;
    for (int i = 0; i < 3 * 256; ++i)
        all.append(char(i % 3 == 0 ? i / 3 : i % 3 == 1 ? 255 - i / 3 : i * 7));
    EXPECT_EQ(encodeBase64Bytes(all), all.toBase64());
    // and back, every letter in every position of a group of four
    EXPECT_EQ(decodeStrictBase64(QByteArrayView(all.toBase64())), all);
    EXPECT_EQ(decodeStrictBase64(QString::fromLatin1(all.toBase64())), all);
}

// Long inputs are encoded twelve bytes a step where the processor allows: every length around
// the steps' ends, from every start within a step, of bytes that take every letter at every place
// of a step, must come out as Qt's encoder writes them.
TEST(StrictBase64, LongBytesEncodeAsQtEncodesThem)
{
    std::mt19937 random(9);
    QByteArray bytes(4096 + 64, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(random());
    for (qsizetype start = 0; start < 12; ++start) {
        for (qsizetype length : { 15, 16, 17, 18, 27, 28, 29, 30, 31, 40, 41, 42, 100, 4096 }) {
            const QByteArrayView slice = QByteArrayView(bytes).sliced(start, length);
            ASSERT_EQ(encodeBase64Bytes(slice), slice.toByteArray().toBase64())
                << "start " << start << ", length " << length;
        }
    }
}
