// What decoding one message may cost: refused shapes cost nothing, and the extra peak memory of a
// message that decodes stays within a small multiple of its size. Measured with AddressSanitizer's
// allocation hooks, which see every malloc and free of the process (Qt's containers included).

#include "SampleMessages.h"

#include "protocol/JsonCodec.h"
#include "protocol/JsonPreScan.h"
#include "protocol/LoginMessages.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/StrictBase64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
// Everything that needs the sanitizer's runtime sits behind this macro, so the file also builds
// without it.
#define PARLORVINE_HAVE_ALLOCATION_HOOKS 1
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#endif

using namespace parlor;
using json::DecodeFailure;

namespace
{

// The hooks run for allocations of the whole process and on whichever thread makes them, hence
// atomics. Their constant initialisation makes them usable even for allocations before main.
std::atomic<bool> counting { false };
std::atomic<long long> liveBytes { 0 };
std::atomic<long long> peakBytes { 0 };

} // namespace

#ifdef PARLORVINE_HAVE_ALLOCATION_HOOKS
// The runtime finds this function by its exact name and signature. It must not allocate, or it
// would call itself.
extern "C" void __sanitizer_malloc_hook(const volatile void*, size_t size)
{
    if (!counting.load(std::memory_order_relaxed))
        return;
    // fetch_add returns the old value, so the size is added again to get the level after this
    // allocation.
    const long long now = liveBytes.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long peak = peakBytes.load();
    // A failed exchange reloads `peak` with the current value. With now at 300 and the peak at
    // 200, 300 is stored; if another thread has meanwhile set 350, the exchange fails, `peak`
    // becomes 350 and the loop ends.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) { }
}

extern "C" void __sanitizer_free_hook(const volatile void* pointer)
{
    // Frees of blocks allocated before counting began only lower the live count: the peak above
    // the starting point stays a true upper bound.
    if (counting.load(std::memory_order_relaxed))
        liveBytes.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(pointer)));
}
#endif

namespace
{

// The most the heap grew above its level at the start while `work` ran.
long long extraPeakBytes(const std::function<void()>& work)
{
    // Both counters are cleared before counting starts, so nothing already counted is lost. They
    // are global, so calls must not nest or overlap.
    liveBytes = 0;
    peakBytes = 0;
    counting = true;
    work();
    counting = false;
    return peakBytes.load();
}

// What any message may cost beyond its size times four: QJsonDocument's and the record's fixed
// parts, a few kilobytes.
constexpr long long fixedAllowance = 16 * 1024;

// A kind of text to measure. The builder gets a target size and runs before the measurement, so
// its own allocations are not counted.
struct Shape {
    const char* name;
    std::function<QByteArray(qsizetype size)> text;
    long long factor = 4; // the bound: extra peak memory within factor x size (+ fixedAllowance)
};

// `unit` repeated inside `head` ... `tail` until the text is about `size` bytes.
QByteArray repeated(const QByteArray& head, const QByteArray& unit, const QByteArray& tail, qsizetype size)
{
    QByteArray text = head;
    text.reserve(size + unit.size() + tail.size());
    // Leaves room for the last unit, which takes no comma, and the tail. With a 21-byte head, unit
    // "0", a 2-byte tail and size 8000, the loop stops at 7997 bytes and the last three bring the
    // text to exactly 8000. At least one unit is written, however small the size.
    while (text.size() + unit.size() + 1 + tail.size() < size)
        text.append(unit).append(',');
    return text.append(unit).append(tail);
}

QByteArray encoded(const ParlorMessage& message)
{
    return *encodeParlorMessage(message);
}

// Rounds down to whole units, measured in UTF-8: "plain words " has 12 bytes, so 65536 gives 5461
// repeats, or 65532 bytes. Characters that JSON escapes make the encoded text longer than this.
QString bigText(qsizetype size, const QString& unit)
{
    return unit.repeated(size / unit.toUtf8().size());
}

// The smallest size shows the fixed cost, the larger ones how the cost grows. The largest stays
// below the 32 MiB limit with room for the envelope and escapes.
const QList<qsizetype> sizes { 64 * 1024, 1024 * 1024, 24 * 1024 * 1024 };

// Measuring tests call this first: without the hooks the peak stays zero, and every upper bound
// would hold with nothing measured.
void skipWithoutHooks()
{
#ifndef PARLORVINE_HAVE_ALLOCATION_HOOKS
    GTEST_SKIP() << "needs the AddressSanitizer build (./test) for its allocation hooks";
#endif
}

TEST(MessageCost, ShapesNoMessageHasAreRefusedBeforeTheyAreBuilt)
{
    skipWithoutHooks();
    // Left open inside the entries list; the tail "]}}" closes the list and both objects.
    const QByteArray envelope
        = R"({"type":"file_browse_response","fileBrowser":{"requestId":"r","path":"/","entries":[)";
    // All of these are well-formed JSON, so they are refused for their number of values, keys or
    // levels. The spaced zeros take six bytes a value instead of two, to show that padding does
    // not get them through.
    const Shape shapes[] = {
        { "array of zeros",
            [](qsizetype size) { return repeated(R"({"type":"x","text":[)", "0", "]}", size); } },
        { "array of spaced zeros",
            [](qsizetype size) { return repeated(R"({"type":"x","text":[)", "0    ", "]}", size); } },
        { "object of many keys",
            [](qsizetype size) {
                QByteArray text = R"({"type":"x")";
                for (int i = 0; text.size() < size; ++i)
                    text.append(",\"k").append(QByteArray::number(i)).append("\":0");
                return text.append('}');
            } },
        { "array of empty objects",
            [](qsizetype size) { return repeated(R"({"type":"x","text":[)", "{}", "]}", size); } },
        { "listing of empty entries", [&](qsizetype size) { return repeated(envelope, "{}", "]}}", size); } },
        { "nested arrays",
            [](qsizetype size) {
                // Sets 30 bytes aside for the envelope, which takes 20. For 65536 bytes the depth
                // is 32753, and the text comes to 65526 bytes.
                const qsizetype depth = (size - 30) / 2;
                return R"({"type":"x","text":)" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
            } },
    };
    for (const Shape& shape : shapes) {
        for (const qsizetype size : sizes) {
            SCOPED_TRACE(std::string(shape.name) + " of " + std::to_string(size) + " bytes");
            const QByteArray text = shape.text(size);
            DecodeFailure failure;
            std::optional<ParlorMessage> message;
            const long long extra = extraPeakBytes([&] { message = decodeParlorMessage(text, &failure); });
            EXPECT_FALSE(message);
            // Several shapes put an array under text, a string field. TooLarge instead of
            // TypeMismatch shows that the refusal came before the fields were read.
            EXPECT_EQ(failure.kind, DecodeFailure::Kind::TooLarge) << failure.description().toStdString();
            // The bound has no share for the size: refusing 24 MiB may cost no more than refusing
            // 64 KiB.
            EXPECT_LE(extra, fixedAllowance);
        }
    }
}

TEST(MessageCost, LargeMessagesOfEveryStringKindCostAFewTimesTheirSize)
{
    skipWithoutHooks();
    const Shape shapes[] = {
        { "chat text, ASCII",
            [](qsizetype size) {
                ParlorMessage message = ParlorMessage::outgoing("chat_message", "123456");
                message.text = bigText(size, "plain words ");
                return encoded(message);
            } },
        { "chat text, Korean",
            [](qsizetype size) {
                ParlorMessage message = ParlorMessage::outgoing("chat_message", "123456");
                // The unit is 16 bytes in UTF-8 but 12 in a QString, whereas ASCII text doubles in
                // memory.
                message.text = bigText(size, QString::fromUtf8("안녕하세요 "));
                return encoded(message);
            } },
        { "escaped control characters",
            [](qsizetype size) {
                ParlorMessage message = ParlorMessage::outgoing("chat_message", "123456");
                message.text = QString(size / 6, QChar(1));
                return encoded(message);
            } },
        { "file chunk",
            [](qsizetype size) {
                ParlorMessage message = ParlorMessage::outgoing("file_transfer_chunk", "123456");
                message.fileTransfer = FileTransferPayload {};
                message.fileTransfer->transferId = "tr-1";
                // Base64 turns 3 bytes into 4 characters: 49152 bytes become 65536.
                message.fileTransfer->data = encodeBase64Bytes(QByteArray(size * 3 / 4, 'x'));
                return encoded(message);
            } },
        { "cursor image",
            [](qsizetype size) {
                ParlorMessage message = ParlorMessage::outgoing("cursor_shape", "123456");
                message.cursorShape
                    = CursorShapePayload { true, 1, 2, encodeBase64(QByteArray(size * 3 / 4, 'p')) };
                return encoded(message);
            } },
        { "error report log",
            [](qsizetype size) {
                ParlorMessage message = ParlorMessage::outgoing("error_report_submit", "123456");
                message.errorReport = ErrorReportPayload {};
                message.errorReport->reportId = "rep-1";
                message.errorReport->log = bigText(size, "2024-05-01T10:00:00.000Z|VIDEO|frame seq=12\n");
                return encoded(message);
            },
            // A string with escapes takes QJsonDocument's slow path, which builds it in a growing
            // UTF-16 buffer before storing it.
            6 },
    };
    for (const Shape& shape : shapes) {
        for (const qsizetype size : sizes) {
            const QByteArray text = shape.text(size);
            SCOPED_TRACE(std::string(shape.name) + " of " + std::to_string(text.size()) + " bytes");
            std::optional<ParlorMessage> message;
            // `message` lives outside the lambda, so the decoded result is still held when the
            // peak is read and counts towards it.
            const long long extra = extraPeakBytes([&] { message = decodeParlorMessage(text); });
            EXPECT_TRUE(message);
            // Uses the real length of the text, not the target. For a text of 1 MiB and factor 4
            // the bound is 4,194,304 + 16,384 bytes.
            EXPECT_LE(extra, shape.factor * text.size() + fixedAllowance);
            std::printf("cost %-28s %9lld bytes: extra peak %.2f x\n", shape.name, (long long)text.size(),
                double(extra) / double(text.size()));
        }
    }
}

// The records with many values: QJsonDocument's tree (16 bytes a value, about 100 a container,
// each list doubled while it grows) and the decoded records cost about eight times a listing's
// text. Bounded here so that it cannot grow unnoticed.
TEST(MessageCost, ValueDenseMessagesStayWithinTheirMeasuredCost)
{
    skipWithoutHooks();
    FileBrowserPayload listing { "fb-1", "C:\\Users\\support\\Documents", std::nullopt, {} };
    for (int i = 0; i < 20000; ++i) {
        const QString name = QStringLiteral("Report %1.xlsx").arg(i);
        // Two strings of its own, a kind, a flag and a number per entry make many small values,
        // the opposite of the single long strings above.
        listing.entries.append({ name, listing.path + u'\\' + name, "file", false, 1000 + i });
    }
    ParlorMessage message = ParlorMessage::outgoing("file_browse_response", "123456");
    message.fileBrowser = listing;
    const QByteArray text = encoded(message);
    std::optional<ParlorMessage> decoded;
    const long long extra = extraPeakBytes([&] { decoded = decodeParlorMessage(text); });
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->fileBrowser->entries.size(), 20000);
    // Nine leaves about one text size of headroom over the cost measured.
    EXPECT_LE(extra, 9 * text.size());
    std::printf("cost listing of 20000 entries %lld bytes: extra peak %.2f x\n", (long long)text.size(),
        double(extra) / double(text.size()));
}

TEST(MessageCost, LimitsSitAboveTheLargestMessagesAndRefuseOneStepBeyond)
{
    // Very short entries keep the text below the size limit, so the number of entries is what
    // decides.
    const auto listingOf = [](int entries) {
        FileBrowserPayload listing { "fb-1", "C:\\", std::nullopt, {} };
        for (int i = 0; i < entries; ++i)
            listing.entries.append({ "a", "C:\\a", "file", false, i });
        ParlorMessage message = ParlorMessage::outgoing("file_browse_response", "123456");
        message.fileBrowser = listing;
        return encoded(message);
    };
    // Counts from 1 because type is already the first member: 256 members are type and key1 to
    // key255.
    const auto objectOf = [](qsizetype members) {
        QByteArray text = R"({"type":"x")";
        for (qsizetype i = 1; i < members; ++i)
            text.append(",\"key").append(QByteArray::number(i)).append("\":\"value\"");
        return text.append('}');
    };
    const auto nested = [](int depth) {
        // The envelope is the first level.
        return R"({"type":"x","text2":)" + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + "}";
    };
    // The cases come in pairs on either side of a limit. Where filler is needed it goes under
    // text2, an unknown key, so the accepted texts are not refused for a wrong kind. The last pair
    // holds 3989 and 4489 zeros.
    const struct {
        const char* name;
        QByteArray text;
        bool decodes;
    } cases[] = {
        { "a listing of the most entries", listingOf(100'000), true },
        { "a listing of one entry more", listingOf(100'001), false },
        { "an object of the most keys", objectOf(256), true },
        { "an object of one key more", objectOf(257), false },
        { "nesting at the limit", nested(8), true },
        { "nesting one deeper", nested(9), false },
        { "short values below the allowance", repeated(R"({"type":"x","text2":[)", "0", "]}", 8000), true },
        { "short values beyond it", repeated(R"({"type":"x","text2":[)", "0", "]}", 9000), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeFailure failure;
        EXPECT_EQ(decodeParlorMessage(c.text, &failure).has_value(), c.decodes)
            << failure.description().toStdString();
        if (!c.decodes) {
            // Checked before parseObject below, which is given the same `failure` and may
            // overwrite it.
            EXPECT_EQ(failure.kind, DecodeFailure::Kind::TooLarge);
        }
        // The login answers go through the same pre-scan.
        EXPECT_EQ(json::parseObject(c.text, failure).has_value(), c.decodes);
    }
}

} // namespace
