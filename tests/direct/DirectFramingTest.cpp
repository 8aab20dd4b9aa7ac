// The frame header and the piece assembly on their own: the header's validity limits and the
// coverage rule that decides when a payload is whole.
#include "direct/DirectFrame.h"
#include "direct/PieceAssembly.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace parlor::test
{
namespace
{

// Starts from a frame the writer produced and overwrites single fields in place, so a case can
// carry a header value out of range without depending on how the writer treats it.
QByteArray frameWith(QByteArray magic, quint32 total, quint32 offset, int pieceBytes)
{
    QByteArray bytes = writeDirectFrame(2, 9, 0, 0, QByteArray(pieceBytes, 'x'));
    // The magic must be four bytes long, or every later field shifts. Kind takes one byte and id
    // four, which puts total at 4 + 1 + 4 = 9 and offset at 13.
    bytes.replace(0, 4, magic);
    qToLittleEndian<quint32>(total, bytes.data() + 9);
    qToLittleEndian<quint32>(offset, bytes.data() + 13);
    return bytes;
}

TEST(DirectFraming, HeaderLimits)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        bool valid;
    };
    // A header is 17 bytes, so 16 is one short while a frame with an empty piece still parses.
    // Offset 2^31 - 1 passes with a total of 5: parsing does not compare the two, and
    // PieceAssembly::add refuses such a piece.
    const Case cases[] = {
        { "16 bytes", frameWith("PVP2", 1, 0, 0).left(16), false },
        { "header only", frameWith("PVP2", 1, 0, 0), true },
        { "other magic", frameWith("PVP1", 1, 0, 1), false },
        { "total 0", frameWith("PVP2", 0, 0, 1), false },
        { "total 2^27", frameWith("PVP2", 1u << 27, 0, 1), true },
        { "total 2^27 + 1", frameWith("PVP2", (1u << 27) + 1, 0, 1), false },
        { "total 2^32 - 1", frameWith("PVP2", 0xFFFF'FFFFu, 0, 1), false },
        { "offset 2^31 - 1", frameWith("PVP2", 5, 0x7FFF'FFFFu, 1), true },
        { "offset 2^31", frameWith("PVP2", 5, 0x8000'0000u, 1), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDirectFrame(c.bytes).has_value(), c.valid) << c.what;
}

TEST(DirectFraming, WritesLittleEndianAndReadsBack)
{
    const QByteArray frame = writeDirectFrame(1, 0x8000'0001u, 300, 256, "abc");
    // Magic, kind, id, total, offset, then the piece. 300 is 0x12C, so its low byte comes first as
    // 2c 01 00 00.
    EXPECT_EQ(frame.toHex(),
        QByteArray("5056503201"
                   "01000080"
                   "2c010000"
                   "00010000"
                   "616263"));
    const auto parsed = parseDirectFrame(frame);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->header.kind, 1);
    EXPECT_EQ(parsed->header.id, 0x8000'0001u);
    EXPECT_EQ(parsed->header.total, 300);
    EXPECT_EQ(parsed->header.offset, 256);
    EXPECT_EQ(parsed->piece, "abc");
}

TEST(DirectFraming, IdOrderHoldsAcrossTheSignBitAndTheWrap)
{
    // A signed comparison would fail this pair, and a plain unsigned one the next, where 0 follows
    // 0xFFFFFFFF by one step.
    EXPECT_TRUE(directIdAfter(0x8000'0000u, 0x7FFF'FFFFu));
    EXPECT_TRUE(directIdAfter(0, 0xFFFF'FFFFu));
    EXPECT_FALSE(directIdAfter(5, 5));
    EXPECT_FALSE(directIdAfter(4, 5));
}

TEST(PieceAssembly, CompleteOnlyWhenEveryByteIsCovered)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, QByteArray>> pieces;
        bool complete;
    };
    // Adding up lengths is not enough: the same piece twice gives 4 + 4 = 8 with bytes 4 to 7
    // missing, and the overlap with a hole gives 9 but covers only bytes 0 to 5.
    const Case cases[] = {
        { "in order", { { 0, "abcd" }, { 4, "efgh" } }, true },
        { "reverse", { { 4, "efgh" }, { 0, "abcd" } }, true },
        { "the same piece twice", { { 0, "abcd" }, { 0, "abcd" } }, false },
        { "overlap leaving a hole", { { 0, "abcde" }, { 2, "cdef" } }, false },
        { "overlap that covers", { { 0, "abcde" }, { 2, "cdef" }, { 5, "fgh" } }, true },
        { "one piece inside another", { { 0, "abcdefgh" }, { 2, "cd" } }, true },
        { "touching pieces out of order", { { 6, "gh" }, { 2, "cdef" }, { 0, "ab" } }, true },
    };
    for (const auto& c : cases) {
        PieceAssembly assembly(8);
        for (const auto& [offset, bytes] : c.pieces)
            EXPECT_TRUE(assembly.add(offset, bytes)) << c.what;
        EXPECT_EQ(assembly.isComplete(), c.complete) << c.what;
        if (c.complete) {
            EXPECT_EQ(assembly.take(), "abcdefgh") << c.what;
        }
    }
}

TEST(PieceAssembly, PieceBeyondTotalChangesNothing)
{
    PieceAssembly assembly(4);
    EXPECT_TRUE(assembly.add(0, "ab"));
    // 3 + 2 ends one byte past the total of 4. The piece is refused whole, so byte 3 does not
    // count as covered either.
    EXPECT_FALSE(assembly.add(3, "de"));
    EXPECT_EQ(assembly.coveredBytes(), 2);
    EXPECT_TRUE(assembly.add(2, "cd"));
    EXPECT_EQ(assembly.take(), "abcd");
}

TEST(PieceAssembly, MemoryFollowsThePiecesNotTheClaimedTotal)
{
    // Claims 16 MiB but delivers ten bytes; a buffer allocated from the claimed total would break
    // the 1024-byte bound.
    PieceAssembly assembly(16 << 20);
    assembly.add(0, QByteArray(10, 'x'));
    EXPECT_LT(assembly.heldBytes(), 1024);
}

} // namespace
} // namespace parlor::test
