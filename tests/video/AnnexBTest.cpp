#include "video/AnnexB.h"

#include <gtest/gtest.h>

using namespace parlor;

namespace
{

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

struct SplitCase {
    const char* name;
    QByteArray payload;
    QList<QByteArray> units;
    int stripped;
};

} // namespace

TEST(AnnexB, SplitsAtStartCodesAndStripsTrailingZeros)
{
    const QList<SplitCase> cases = {
        { "4-byte, 4-byte and 3-byte start codes", hex("00000001674201 00000001 68CE 000001 6588"),
            { hex("674201"), hex("68CE"), hex("6588") }, 0 },
        { "zeros before the next start code are stripped", hex("00000001 6742 0000 00000001 68CE"),
            { hex("6742"), hex("68CE") }, 2 },
        { "a unit of only zeros is left out but counted", hex("000001 000000 000001 6588"), { hex("6588") },
            2 },
        { "adjacent start codes leave no empty unit", hex("000001 000001 6588"), { hex("6588") }, 0 },
        { "bytes before the first start code are ignored", hex("AABB 000001 6588"), { hex("6588") }, 0 },
        { "the last unit loses its trailing zeros", hex("000001 658800 00"), { hex("6588") }, 2 },
        { "a start code at the very end yields nothing", hex("000001 6588 000001"), { hex("6588") }, 0 },
        { "empty payload", QByteArray(), {}, 0 },
        { "one byte", hex("00"), {}, 0 },
        { "two bytes", hex("0000"), {}, 0 },
        { "no start code", hex("6588AABBCC"), {}, 0 },
        { "three zeros at the end are not a start code", hex("6588000000"), {}, 0 },
        { "a zero before a 4-byte start code belongs to no unit", hex("0000000001 6588"), { hex("6588") },
            0 },
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AnnexBUnits split = splitAnnexB(c.payload);
        QList<QByteArray> units;
        for (QByteArrayView unit : split.units)
            units.append(unit.toByteArray());
        EXPECT_EQ(units, c.units);
        EXPECT_EQ(split.strippedByteCount, c.stripped);
    }
}

TEST(AnnexB, SummaryListsTypeLengthAndFirstSixteenBytes)
{
    const QByteArray sps = hex("6742C00DDA0507E840000003004000000F23C50AA8");
    const QByteArray slice = hex("65");
    const QList<QByteArrayView> units = { sps, slice };
    EXPECT_EQ(summarizeNALUnits(units), "7:21:6742C00DDA0507E84000000300400000,5:1:65");
    EXPECT_EQ(summarizeNALUnits({}), "");
    EXPECT_EQ(hexPrefix(hex("0aff"), 64), "0AFF");
}
