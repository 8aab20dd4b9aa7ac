// A chunk is checked for its length before it is decoded: the largest the session lets through
// (32 MiB of Base64 text, 24 MiB of bytes) is refused without the 24 MiB ever being held.
#include "transfer/MacFileTransferEngine.h"

#include "core/ManualClock.h"
#include "support/ProcessCost.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

namespace parlor
{
namespace
{

TEST(OversizedChunk, IsRefusedBeforeItIsDecoded)
{
    QTemporaryDir sandbox;
    ASSERT_TRUE(sandbox.isValid());
    ManualClock clock;
    QStringList replies;
    MacFileTransferEngine::Options options;
    options.clock = &clock;
    options.receivedFilesFolder = [&] { return sandbox.filePath("Parlorvine"); };
    // The callbacks hold references to `replies` and `sandbox`, so both are declared before the
    // engine and outlive it.
    MacFileTransferEngine engine(
        [&](QString type, FileTransferPayload payload) -> QCoro::Task<void> {
            // The suffix tells an accepted offer from a refused one, which would otherwise record
            // the same type.
            replies << type + (payload.success ? QStringLiteral(" ok") : QString());
            co_return;
        },
        [](std::optional<FileTransferPresentation>) {}, options);
    const auto deliver = [&](const QString& type, const FileTransferPayload& payload) {
        ParlorMessage message;
        message.type = type;
        message.fileTransfer = payload;
        engine.handle(message);
    };
    const auto turn = [] {
        // One pass may only resume a coroutine that queues more work, so several are made.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    };

    FileTransferPayload offer;
    offer.transferId = QStringLiteral("big");
    offer.direction = QStringLiteral("client_to_viewer");
    offer.name = QStringLiteral("big.bin");
    // Larger than the 24 MiB the chunk decodes to, so the chunk fits the offer and is refused for
    // its own size.
    offer.length = 64 * 1024 * 1024;
    deliver(QStringLiteral("file_transfer_offer"), offer);
    turn();
    ASSERT_EQ(replies, QStringList { QStringLiteral("file_transfer_accept ok") });

    FileTransferPayload chunk = offer;
    // Built before the measurement starts, so its 32 MiB are not counted as growth. Copying the
    // payload into the message shares the byte array and does not duplicate it.
    chunk.data = QByteArray(32 * 1024 * 1024, 'A'); // 24 MiB of zero bytes
    const test::ProcessCost cost = test::measureCost([&] {
        deliver(QStringLiteral("file_transfer_chunk"), chunk);
        turn();
    });
    const qint64 grown = qint64(cost.peakRiseMiB * 1024 * 1024);
    RecordProperty("residentPeakGrowthBytes", std::to_string(grown));
    EXPECT_EQ(replies.mid(1), QStringList { QStringLiteral("file_transfer_cancel") });
    // A third of the decoded size: decoding the chunk, even briefly, would raise the peak by about
    // 24 MiB and fail here.
    EXPECT_LT(grown, 8 * 1024 * 1024) << "bytes held while the chunk was refused";
}

} // namespace
} // namespace parlor
