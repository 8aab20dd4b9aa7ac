/*
 * Drives the engine's sending side against the test agent and compares what the agent received
 * with the files on disk. A send offers an item, waits for the acceptance, sends chunks that the
 * agent acknowledges and waits for the result; a batch goes through its items in turn and stops at
 * the first failure. The tests make the agent refuse or fall silent at one of these steps, or have
 * the viewer leave or reset in the middle. runSend waits for the end, while startSend returns at
 * once so that a test can act during the send. Time limits run on the fixture's clock, which the
 * tests move.
 */
#include "TransferFixture.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace parlor::test
{
namespace
{

class SendTest : public TransferFixture
{
protected:
    // Hashes the file on disk as lower-case hex, the form in which the agent reports what it
    // received, so the two can be compared as text.
    static QString sha256Of(const QString& path)
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QString::fromLatin1(
            QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    }

    // What the viewer sent for each chunk of the newest transfer: (offset, length).
    QList<std::pair<qint64, qint64>> chunksSince(qint64 since)
    {
        QList<std::pair<qint64, qint64>> chunks;
        for (const QJsonObject& chunk : viewerSent("file_transfer_chunk", since))
            chunks << std::pair { chunk.value("offset").toInteger(), chunk.value("length").toInteger() };
        return chunks;
    }
};

struct SizeCase {
    qint64 size;
    // The exact offsets and lengths expected, in order. An empty list means that the file is
    // offered and completed without a chunk.
    QList<std::pair<qint64, qint64>> chunks;
};

// The fixture already derives from a test class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second test base.
class SendSizes : public SendTest, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(SendSizes, ArrivesWholeInChunksOfAtMostTheLimit)
{
    const qint64 size = GetParam().size;
    const QString path = makeFile("sized.bin", size);
    const qint64 since = peer().lastSeq();
    ASSERT_TRUE(runSend(m_engine->sendFiles({ QUrl::fromLocalFile(path) })));

    const QJsonObject file = onlyPeerFile();
    EXPECT_EQ(file.value("status").toString(), "received");
    EXPECT_EQ(file.value("length").toInteger(), size);
    EXPECT_EQ(file.value("sha256").toString(), sha256Of(path));
    EXPECT_EQ(file.value("direction").toString(), "viewer_to_client");
    EXPECT_EQ(chunksSince(since), GetParam().chunks);
    const QList<QJsonObject> offers = viewerSent("file_transfer_offer", since);
    ASSERT_EQ(offers.size(), 1);
    // The identifier is 32 lower-case hex digits without dashes, unlike the upper-case identifier
    // of a clipboard batch.
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{32}$").match(offers[0].value("transferId").toString()).hasMatch());

    // Three cards are the least a send shows, even for an empty file: the start at 0, the
    // completed card at 1 and the empty one that takes it away. The check also keeps the index
    // size() - 2 within the list.
    ASSERT_GE(m_cards.size(), 3u);
    EXPECT_EQ(m_cards.front(), (FileTransferPresentation { "sized.bin", 0.0, false }));
    EXPECT_EQ(m_cards[m_cards.size() - 2], (FileTransferPresentation { "sized.bin", 1.0, true }));
    EXPECT_EQ(m_cards.back(), std::nullopt);
}

// The row for 3 MiB lists eight full chunks, which holds only while kChunkBytes is 3,145,728 / 8 =
// 393,216. Changing that constant means rewriting the row. The others follow it by themselves and
// cover the edges: nothing, one byte, a full chunk and one byte more.
constexpr qint64 chunk = MacFileTransferEngine::kChunkBytes;
INSTANTIATE_TEST_SUITE_P(Sizes, SendSizes,
    ::testing::Values(SizeCase { 0, {} }, SizeCase { 1, { { 0, 1 } } }, SizeCase { chunk, { { 0, chunk } } },
        SizeCase { chunk + 1, { { 0, chunk }, { chunk, 1 } } },
        SizeCase { 3 * 1024 * 1024,
            { { 0, chunk }, { chunk, chunk }, { 2 * chunk, chunk }, { 3 * chunk, chunk },
                { 4 * chunk, chunk }, { 5 * chunk, chunk }, { 6 * chunk, chunk }, { 7 * chunk, chunk } } }),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return "bytes" + std::to_string(info.param.size); });

TEST_F(SendTest, ABatchSharesItsDirectionAndNamesGoOutComposed)
{
    // The name on disk has "e" followed by a combining accent; the agent must get the single
    // character U+00E9 instead.
    const QString decomposed = QStringLiteral("cafe") + QChar(0x0301) + QStringLiteral(".txt");
    const QString composed = QStringLiteral("caf") + QChar(0x00e9) + QStringLiteral(".txt");
    const QString first = makeFile(decomposed, 10);
    const QString second = makeFile("second.txt", 20);
    // This batch brings its own identifier, which must appear in the direction of both files. The
    // next one leaves it out, so the engine has to make one and use it for both.
    ASSERT_TRUE(runSend(m_engine->sendFiles(
        { QUrl::fromLocalFile(first), QUrl::fromLocalFile(second) }, true, QStringLiteral("BATCH42"))));
    ASSERT_TRUE(
        runSend(m_engine->sendFiles({ QUrl::fromLocalFile(first), QUrl::fromLocalFile(second) }, true)));

    const QJsonArray files = peerFiles();
    ASSERT_EQ(files.size(), 4);
    EXPECT_EQ(files[0].toObject().value("name").toString(), composed);
    EXPECT_EQ(files[0].toObject().value("direction").toString(), "viewer_to_client_clipboard:BATCH42");
    EXPECT_EQ(files[1].toObject().value("direction").toString(), "viewer_to_client_clipboard:BATCH42");
    // Items 0 and 1 belong to the first batch, 2 and 3 to the second. The generated identifier is
    // unknown here, so its form is checked on item 2 and its sharing by comparing item 3 with it.
    const QString generated = files[2].toObject().value("direction").toString();
    EXPECT_TRUE(QRegularExpression("^viewer_to_client_clipboard:[0-9A-F]{32}$").match(generated).hasMatch())
        << generated.toStdString();
    EXPECT_EQ(files[3].toObject().value("direction").toString(), generated);
}

TEST_F(SendTest, AFolderArrivesAsAnArchiveOfItsContentsAndLeavesNothingBehind)
{
    // The folder holds an empty folder, a file under non-ASCII names and a relative link, so the
    // archive has to carry each of these kinds.
    const QString folder = m_items.filePath(QStringLiteral("Ordner ü"));
    ASSERT_TRUE(QDir().mkpath(folder + "/leer"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/ユニコード")));
    makeFile(QStringLiteral("Ordner ü/ユニコード/データ.bin"), 500'000);
    ASSERT_EQ(::symlink("leer", QFile::encodeName(folder + "/verweis").constData()), 0);
    // Archives that were in the temporary folder before are allowed for by comparing the listing
    // before and after, not by expecting none.
    const QStringList tempBefore = QDir(QDir::tempPath()).entryList({ "Parlorvine-*.zip" });

    ASSERT_TRUE(runSend(m_engine->sendFiles({ QUrl::fromLocalFile(folder) })));

    const QJsonObject file = onlyPeerFile();
    EXPECT_EQ(file.value("status").toString(), "received");
    // The item goes under the folder's own name, with no archive extension; isDirectory is what
    // tells the agent that the bytes are an archive.
    EXPECT_EQ(file.value("name").toString(), QStringLiteral("Ordner ü"));
    EXPECT_TRUE(file.value("isDirectory").toBool());
    QStringList kinds;
    for (const auto& entry : file.value("entries").toArray()) {
        const QJsonObject item = entry.toObject();
        // Turns each entry into one line such as "symlink:verweis->leer", so kind, name and target
        // are compared together.
        kinds << item.value("kind").toString() + ":" + item.value("name").toString()
                + (item.contains("target") ? "->" + item.value("target").toString() : QString());
        if (item.value("kind") == "file") {
            EXPECT_TRUE(item.value("utf8Flag").toBool()) << "names must be marked UTF-8";
        }
    }
    // The order of entries in the archive is not part of the check, so both lists are compared
    // sorted.
    kinds.sort();
    // Names are relative to the sent folder, which has no entry of its own. Folders end in a
    // slash, the empty one is kept, and the link is stored as a link instead of a copy of what it
    // points to.
    EXPECT_EQ(kinds,
        QStringList({ "file:" + QStringLiteral("ユニコード/データ.bin"), "folder:leer/",
            "folder:" + QStringLiteral("ユニコード/"), "symlink:verweis->leer" }));
    EXPECT_EQ(QDir(QDir::tempPath()).entryList({ "Parlorvine-*.zip" }), tempBefore);
}

TEST_F(SendTest, OnlyRegularFilesAndFoldersGoAndNothingIsOffered)
{
    // Opening a pipe for reading can block until a writer appears, so the engine has to refuse it
    // by its type.
    const QString fifo = m_items.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const qint64 since = peer().lastSeq();
    QString failure;
    EXPECT_FALSE(runSend(m_engine->sendFiles({ QUrl::fromLocalFile(fifo) }), &failure));
    EXPECT_EQ(failure, testText("file.unsupported_item"));
    EXPECT_FALSE(
        runSend(m_engine->sendFiles({ QUrl::fromLocalFile(m_items.filePath("missing")) }), &failure));
    // For a missing path the failure carries the system's own wording, not one of the program's
    // texts.
    EXPECT_TRUE(failure.contains("No such file")) << failure.toStdString();
    // The mark was taken before both attempts, so neither the pipe nor the missing file may have
    // led to an offer.
    EXPECT_TRUE(viewerSent("file_transfer_offer", since).isEmpty());
}

struct RefusalCase {
    // Settings for the agent: how it answers the offer and how it ends a transfer it accepted. The
    // expected text is what the user gets to read.
    const char* accept;
    const char* result;
    QString expected;
};

class SendRefused : public SendTest, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(SendRefused, TheAgentsWordsOrTheStandardTextAndTheRestOfTheBatchStays)
{
    configure({ { "file_accept", GetParam().accept }, { "file_result", GetParam().result } });
    const QString first = makeFile("first.txt", 100);
    const QString second = makeFile("second.txt", 100);
    const qint64 since = peer().lastSeq();
    QString failure;
    EXPECT_FALSE(
        runSend(m_engine->sendFiles({ QUrl::fromLocalFile(first), QUrl::fromLocalFile(second) }), &failure));
    EXPECT_EQ(failure, GetParam().expected);
    // Both files were given in one call, yet a single offer may go out: the first failure ends the
    // batch.
    EXPECT_EQ(viewerSent("file_transfer_offer", since).size(), 1) << "the second item must not be offered";
    EXPECT_TRUE(viewerSent("file_transfer_cancel", since).isEmpty())
        << "the agent's own refusal needs no cancel";
}

// The first two rows refuse at the offer, with and without words of the agent's own; without any,
// the standard text takes their place. The third accepts the file and fails only at the result, so
// its text must come through from that later step.
INSTANTIATE_TEST_SUITE_P(Refusals, SendRefused,
    ::testing::Values(RefusalCase { "reject", "success", "The remote user declined the file." },
        RefusalCase { "reject_silent", "success", testText("file.remote_rejected") },
        RefusalCase { "accept", "fail", "The remote disk is full." }),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
        return std::string(info.param.accept) + "_" + info.param.result;
    });

struct SilenceCase {
    const char* accept;
    const char* ack;
    int handledBeforeWait; // agent messages the engine has had when the wait begins
};

class SendUnanswered : public SendTest, public ::testing::WithParamInterface<SilenceCase>
{
};

TEST_P(SendUnanswered, TimesOutAfterThirtySecondsAndTellsTheAgent)
{
    configure({ { "file_accept", GetParam().accept }, { "file_ack", GetParam().ack } });
    const QString path = makeFile("slow.bin", 1000);
    const qint64 since = peer().lastSeq();
    const auto run = startSend(m_engine->sendFiles({ QUrl::fromLocalFile(path) }));

    // The wait has begun once the offer (and with it any chunk) went out and the agent's answers
    // so far have reached the engine.
    const QString awaited = GetParam().handledBeforeWait ? "file_transfer_chunk" : "file_transfer_offer";
    ASSERT_FALSE(peer().waitEvent("viewer_message", { { "type", awaited } }, since).isEmpty())
        << "no " << awaited.toStdString();
    ASSERT_TRUE(waitUntil([&] { return m_engine->handledMessageCount() >= GetParam().handledBeforeWait; }))
        << "the agent's answers did not arrive";
    // Lets the send take in the answers and start its wait before the clock moves; otherwise the
    // jump could fall before the start of the 30 seconds.
    drainEvents();
    // Stops at 29.95 seconds, where the send must still be waiting. The next step goes to 30.05,
    // just past the limit.
    m_clock.advance(MacFileTransferEngine::kReplyTimeoutSeconds - 0.05);
    drainEvents();
    EXPECT_FALSE(run->done) << "gave up before 30 s";
    m_clock.advance(0.1); // polls fall every 0.025 s; the last one before the limit may round either way
    ASSERT_TRUE(waitUntil([&] { return run->done; })) << "did not give up at 30 s";
    EXPECT_EQ(run->failure, testText("file.response_timeout"));

    // Giving up must reach the agent too, or it would keep its half of the transfer open.
    const QJsonObject cancelled = peer().waitEvent("file_cancelled_by_viewer", {}, since);
    EXPECT_FALSE(cancelled.isEmpty()) << "the agent was not told";
    EXPECT_EQ(onlyPeerFile().value("status").toString(), "cancelled");
}

// Silence at each point of waiting: no answer to the offer (0 messages), an acknowledgement that
// falls short of the chunk (acceptance and acknowledgement, 2), and none at all (acceptance, 1).
// The short one must not pass for the answer to the whole chunk.
INSTANTIATE_TEST_SUITE_P(Silences, SendUnanswered,
    ::testing::Values(SilenceCase { "silent", "normal", 0 }, SilenceCase { "accept", "short", 2 },
        SilenceCase { "accept", "none", 1 }),
    [](const ::testing::TestParamInfo<SilenceCase>& info) {
        return std::string("accept_") + info.param.accept + "_ack_" + info.param.ack;
    });

// The viewer leaves while a file goes out, the agent acknowledging as it should: the send reads
// and sends nothing more, the agent is told once with a cancel at the bytes it was sent, and
// neither the batch's next file nor a file still being hashed is offered.
TEST_F(SendTest, LeavingStopsASendAtItsNextStepAndTellsTheAgentOnce)
{
    // Forty chunks leave plenty still to send when the viewer leaves after the first one was seen.
    const QString first = makeFile("large.bin", 40 * chunk);
    const QString second = makeFile("next.bin", 10);
    const qint64 since = peer().lastSeq();
    const auto run
        = startSend(m_engine->sendFiles({ QUrl::fromLocalFile(first), QUrl::fromLocalFile(second) }));
    ASSERT_FALSE(peer().waitEvent("viewer_message", { { "type", "file_transfer_chunk" } }, since).isEmpty())
        << "no chunk went out";
    // Comes after the first chunk was seen, so the leave falls inside a running transfer and not
    // before its offer.
    await(m_engine->cancelEveryTransfer());
    ASSERT_TRUE(waitUntil([&] { return run->done; })) << "the send went on";
    EXPECT_EQ(run->failure, testText("file.send_cancelled"));
    // The checks below are about messages that did not come, so the agent's log has to be up to
    // date before it is read.
    ASSERT_TRUE(peer().sync());

    // Unlike viewerSent, this gives whole log events. Their sequence numbers are needed to tell
    // whether a chunk went out after the cancel.
    const QJsonArray cancels = sent("file_transfer_cancel", since);
    ASSERT_EQ(cancels.size(), 1) << "the agent was told other than once";
    const qint64 toldAt = cancels[0].toObject().value("seq").toInteger();
    qint64 chunkBytes = 0;
    for (const auto& event : sent("file_transfer_chunk", since)) {
        EXPECT_LT(event.toObject().value("seq").toInteger(), toldAt) << "a chunk after the cancel";
        chunkBytes += event.toObject()
                          .value("message")
                          .toObject()
                          .value("fileTransfer")
                          .toObject()
                          .value("length")
                          .toInteger();
    }
    EXPECT_LT(chunkBytes, 40 * chunk) << "the whole file went";
    const QJsonObject told
        = cancels[0].toObject().value("message").toObject().value("fileTransfer").toObject();
    // The cancel's offset must equal the sum of the chunk lengths the agent logged, while its
    // length stays that of the whole file.
    EXPECT_EQ(told.value("offset").toInteger(), chunkBytes) << "not the bytes sent";
    EXPECT_EQ(told.value("length").toInteger(), 40 * chunk);
    EXPECT_FALSE(told.contains("data"));
    EXPECT_EQ(viewerSent("file_transfer_offer", since).size(), 1) << "the next file was offered";
    EXPECT_EQ(onlyPeerFile().value("status").toString(), "cancelled");
    EXPECT_EQ(m_cards.back(), std::nullopt);

    // A send still hashing its file when the viewer leaves offers nothing. The file is large (and
    // sparse, so it costs no disk): a small one may be hashed on the pool before the send first
    // waits, and its offer then rightly goes out ahead of the leave.
    const QString hashedLong = m_items.filePath("sparse.bin");
    {
        QFile file(hashedLong);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(64) * 1024 * 1024));
    }
    // A new mark, so that the offer from the first part of the test is not counted against this
    // send.
    const qint64 later = peer().lastSeq();
    const auto unoffered = startSend(m_engine->sendFiles({ QUrl::fromLocalFile(hashedLong) }));
    // Follows the start directly, with no wait for an offer, so the leave meets a send that is
    // still busy with the hash.
    await(m_engine->cancelEveryTransfer());
    ASSERT_TRUE(waitUntil([&] { return unoffered->done; })) << "the unoffered send did not end";
    EXPECT_EQ(unoffered->failure, testText("file.send_cancelled"));
    ASSERT_TRUE(peer().sync());
    EXPECT_TRUE(viewerSent("file_transfer_offer", later).isEmpty()) << "offered after the leave";
}

TEST_F(SendTest, AResetDuringASendLeavesItWaitingForItsOwnReplies)
{
    const QString path = makeFile("kept.bin", 2 * chunk);
    const auto run = startSend(m_engine->sendFiles({ QUrl::fromLocalFile(path) }));
    // One handled message means that the agent has begun to answer, so the reset falls within the
    // exchange and not ahead of it.
    ASSERT_TRUE(waitUntil([&] { return m_engine->handledMessageCount() >= 1; }));
    await(m_engine->reset());
    // The reset takes the card away at once, even though the send behind it goes on.
    EXPECT_EQ(m_cards.back(), std::nullopt);
    // The condition also moves the clock: the completed card has to run out its time before the
    // send ends, and the test clock does not move by itself. Without that step the wait would not
    // finish.
    ASSERT_TRUE(waitUntil([&] {
        if (lastCardCompleted())
            m_clock.advance(MacFileTransferEngine::kCompletedCardSeconds);
        return run->done;
    }));
    // An empty failure means success, so the reset must neither have cancelled the send nor thrown
    // away the replies it was waiting for.
    EXPECT_EQ(run->failure, QString());
    EXPECT_EQ(onlyPeerFile().value("status").toString(), "received");
}

} // namespace
} // namespace parlor::test
