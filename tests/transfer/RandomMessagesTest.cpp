// The engine's incoming side fed a long run of random, mostly malformed messages, the way a fuzzer
// would: whatever arrives, nothing lands outside the received-files folder, nothing but regular
// files appear in it, it never holds more than the accepted offers promised, and open transfers
// stay under their cap. The agent here is a recorder that answers nothing.
#include "transfer/MacFileTransferEngine.h"

#include "core/ManualClock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <random>

namespace parlor
{
namespace
{

// Makes several passes, since work done in one pass may queue more for the next.
void drain()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TEST(RandomIncomingMessages, NeverEscapeTheFolderOrOutgrowWhatWasAccepted)
{
    QTemporaryDir sandbox;
    ASSERT_TRUE(sandbox.isValid());
    const QString folder = sandbox.filePath("Parlorvine");
    ManualClock clock;
    qint64 promised = 0;
    QStringList replyTypes;
    MacFileTransferEngine::Options options;
    options.clock = &clock;
    options.receivedFilesFolder = [&] { return folder; };
    MacFileTransferEngine engine(
        [&](QString type, FileTransferPayload payload) -> QCoro::Task<void> {
            // Adds up the lengths of successful acceptances only. Nothing is taken off when a
            // transfer is cancelled, so the sum is an upper bound for what the folder may hold.
            if (type == QLatin1String("file_transfer_accept") && payload.success)
                promised += payload.length;
            replyTypes << type;
            co_return;
        },
        [](std::optional<FileTransferPresentation>) {}, options);

    // A fixed seed gives the same sequence of draws on each run, so a failure can be repeated.
    // Adding, removing or reordering a draw changes all the messages after it.
    std::mt19937 random(20261212);
    const auto pick = [&](const auto& items) { return items[random() % items.size()]; };
    // Chunks are listed three times and so make up about three messages in ten, which gives open
    // transfers a chance to fill up and complete.
    const std::vector<QString> types { "file_transfer_offer", "file_transfer_chunk", "file_transfer_chunk",
        "file_transfer_chunk", "file_transfer_complete", "file_transfer_cancel", "file_transfer_accept",
        "file_transfer_ack", "file_transfer_result", "file_transfer_other" };
    // Few ids, so that chunks and completions often meet an open transfer, and offers often repeat
    // an id in use.
    const std::vector<QString> ids { "a", "b", "c", "d", "", "../a" };
    const std::vector<QString> names { "x.txt", "../x.txt", "..", ".", "", "/", "a/../../b", "....", "x.txt",
        QStringLiteral("n") + QChar(0), QString(300, 'l'), "report.pdf",
        QStringLiteral("caf") + QChar(0x301) };
    // The extreme values test sums and comparisons: an offset near the maximum plus a chunk's size
    // would overflow if simply added.
    const std::vector<qint64> lengths { 0, 1, 3, 10, -1, -5, 1 << 20, std::numeric_limits<qint64>::max(),
        std::numeric_limits<qint64>::min() };
    const std::vector<std::optional<QByteArray>> data { std::nullopt, "", "YQ==", "YWJj", "YWJjZA==", "YWJ",
        "!!!!", "YWJj\n", "AAAAAAAAAAAAAA==" };
    const std::vector<std::optional<QString>> hashes { std::nullopt, "", QString(64, '0'),
        "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD" /* "abc" */ };

    for (int step = 0; step < 4000; ++step) {
        ParlorMessage message;
        message.type = pick(types);
        FileTransferPayload payload;
        payload.transferId = pick(ids);
        payload.name = pick(names);
        payload.isDirectory = random() % 10 == 0;
        payload.length = pick(lengths);
        // Two offsets in three are small, 0 to 11, and have a chance of matching a transfer's real
        // progress; the rest come from the list with its negative and extreme values.
        payload.offset = random() % 3 == 0 ? pick(lengths) : qint64(random() % 12);
        payload.sha256 = pick(hashes);
        payload.data = pick(data);
        message.fileTransfer = payload;
        engine.handle(message);
        // The event loop turns only once in 50 messages, so new ones arrive while earlier replies
        // are still unfinished. Moving the clock lets completed cards expire during the run.
        if (step % 50 == 0) {
            drain();
            clock.advance(MacFileTransferEngine::kCompletedCardSeconds);
        }
        ASSERT_LE(engine.incomingCount(), 16);
    }
    // The first drain finishes outstanding work, the clock then lets the last completed card
    // expire, and the second drain runs what that set off. Only then is the folder read.
    drain();
    clock.advance(MacFileTransferEngine::kCompletedCardSeconds);
    drain();

    EXPECT_EQ(
        QDir(sandbox.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
        QStringList({ "Parlorvine" }));
    qint64 stored = 0;
    int files = 0;
    // Hidden and System entries are included so that dot files, broken links and special files
    // would be seen too.
    for (const QFileInfo& entry :
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        EXPECT_TRUE(entry.isFile() && !entry.isSymLink()) << entry.fileName().toStdString();
        stored += entry.size();
        ++files;
    }
    EXPECT_LE(stored, promised);
    EXPECT_GT(files, 0) << "the run should have let some files through";
    EXPECT_FALSE(replyTypes.isEmpty());
    for (const QString& type : std::as_const(replyTypes)) {
        EXPECT_TRUE(type == "file_transfer_accept" || type == "file_transfer_ack"
            || type == "file_transfer_result" || type == "file_transfer_cancel")
            << type.toStdString();
    }
    // Transfers may still be open here. Draining after the reset lets their remaining work run
    // while the locals that the callbacks refer to still exist.
    engine.reset();
    drain();
}

} // namespace
} // namespace parlor
