/*
 * Drives the engine's receiving side by having the test agent offer files and checking the bytes
 * on disk, the messages the viewer sends back and the cards shown. Well-formed transfers go
 * through offerFile, while tests of odd sequences build the offer, chunk and completion messages
 * by hand and wait for the engine to take each step. A transfer counts in incomingCount from its
 * offer until it ends, and its bytes sit in a ".parlorpart" file beside the final name meanwhile.
 * The fixture shares the peer's event log, the list of cards and a clock that the tests move by
 * hand. Each test takes lastSeq before it acts, where it reads the log, so that earlier messages
 * are not counted.
 */
#include "TransferFixture.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace parlor::test
{
namespace
{

class ReceiveTest : public TransferFixture
{
protected:
    // A missing file and an empty one both come back as an empty array, so a test about an empty
    // file must check that it exists as well.
    QByteArray stored(const QString& name)
    {
        QFile file(QDir(receivedFolder()).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The sequence number is a starting mark: results logged before it are left out, which lets a
    // test assert an exact count.
    QList<QJsonObject> results(qint64 since) { return viewerSent("file_transfer_result", since); }
};

TEST_F(ReceiveTest, AFileArrivesWithItsHashInEitherCaseOrWithout)
{
    const QByteArray content = QByteArray("hello ").repeated(100'000);
    // Three offers of the same 600,000 bytes differ in the hash they carry. At 65,536 bytes a
    // chunk, each takes ten chunks, nine full ones and a last one of 10,176 bytes, so the joining
    // of chunks is tested along with the hash.
    for (const auto& [name, args] : std::vector<std::pair<QString, QJsonObject>> { { "lower.txt", {} },
             { "upper.txt", { { "upperHash", true } } }, { "nohash.txt", { { "withHash", false } } } }) {
        QJsonObject offer = args;
        offer.insert("name", name);
        offer.insert("base64", QString::fromLatin1(content.toBase64()));
        offer.insert("chunkSize", 65536);
        const QJsonObject outcome = offerFile(offer);
        EXPECT_EQ(outcome.value("result").toString(), "success") << name.toStdString();
        EXPECT_EQ(stored(name), content) << name.toStdString();
        EXPECT_TRUE(lastCardCompleted());
        EXPECT_EQ(m_cards.back()->name, name);
        // The completed card stays up for this long on the test clock. Moving the clock by exactly
        // that much must remove it, and the next round then starts without a card.
        m_clock.advance(MacFileTransferEngine::kCompletedCardSeconds);
        EXPECT_EQ(m_cards.back(), std::nullopt);
    }
    // The full listing is compared, so a partial file left by one of the three rounds would fail
    // here too.
    EXPECT_EQ(folderEntries(), QStringList({ "lower.txt", "nohash.txt", "upper.txt" }));
}

TEST_F(ReceiveTest, AnEmptyFileArrivesEmpty)
{
    EXPECT_EQ(offerFile({ { "name", "empty.txt" }, { "size", 0 } }).value("result").toString(), "success");
    // Existence is checked apart from the size, because QFileInfo also reports size 0 for a file
    // that is not there.
    EXPECT_TRUE(QFileInfo(QDir(receivedFolder()).filePath("empty.txt")).exists());
    EXPECT_EQ(QFileInfo(QDir(receivedFolder()).filePath("empty.txt")).size(), 0);
}

TEST_F(ReceiveTest, AWrongHashFailsWithInvalidDataOnceAndKeepsNoFile)
{
    // Taken before the offer, so that the count of results below covers this transfer from its
    // first message.
    const qint64 since = peer().lastSeq();
    const QJsonObject outcome
        = offerFile({ { "name", "bad.bin" }, { "size", 300'000 }, { "corrupt", "hash" } });
    EXPECT_EQ(outcome.value("result").toString(), "failed");
    EXPECT_EQ(outcome.value("error").toString(), testText("file.invalid_data"));
    EXPECT_EQ(folderEntries(), QStringList());
    EXPECT_EQ(m_cards.back(), std::nullopt);
    const QList<QJsonObject> sentResults = results(since);
    // An ASSERT, since the next line indexes the list and must not run when it is empty.
    ASSERT_EQ(sentResults.size(), 1) << "one result, a failed one, and nothing after it";
    EXPECT_FALSE(sentResults[0].value("success").toBool());
}

TEST_F(ReceiveTest, AShortTransferFailsWithInvalidDataAndKeepsNoFile)
{
    // The offer promises 10 bytes; 4 arrive before the completion.
    const qint64 since = peer().lastSeq();
    // The offer carries no hash, so the missing bytes alone must make the transfer fail. The same
    // object is sent again as the completion, still naming 10 bytes.
    QJsonObject offer { { "transferId", "short1" }, { "direction", "client_to_viewer" },
        { "name", "short.txt" }, { "isDirectory", false }, { "length", 10 }, { "offset", 0 },
        { "windowBytes", 0 }, { "fastDirect", false }, { "fastRelay", false }, { "success", false } };
    allowViolation("file_transfer");
    agentSends("file_transfer_offer", offer);
    // The chunk may go only once the engine has the transfer open; otherwise the test could be
    // looking at the handling of an unknown transfer.
    ASSERT_TRUE(waitUntil([&] { return m_engine->incomingCount() == 1; }));
    // A chunk reuses the offer's fields, but its length is that of its own bytes, here 4, and no
    // longer that of the file.
    QJsonObject chunk = offer;
    chunk.insert("length", 4);
    chunk.insert("data", "YWJjZA==");
    agentSends("file_transfer_chunk", chunk);
    // The acknowledgement shows that the 4 bytes were taken. The completion that follows therefore
    // meets a transfer at 4 of 10 bytes, not one that is still empty.
    ASSERT_FALSE(peer().waitEvent("viewer_message", { { "type", "file_transfer_ack" } }, since).isEmpty());
    agentSends("file_transfer_complete", offer);
    ASSERT_FALSE(peer().waitEvent("viewer_message", { { "type", "file_transfer_result" } }, since).isEmpty());
    const QList<QJsonObject> sentResults = results(since);
    ASSERT_EQ(sentResults.size(), 1);
    EXPECT_FALSE(sentResults[0].value("success").toBool());
    EXPECT_EQ(sentResults[0].value("error").toString(), testText("file.invalid_data"));
    EXPECT_EQ(folderEntries(), QStringList());
}

TEST_F(ReceiveTest, ABadChunkIsCancelledAndTheTransferStaysOpen)
{
    allowViolation("file_transfer");
    const QJsonObject offer { { "transferId", "open1" }, { "direction", "client_to_viewer" },
        { "name", "open.txt" }, { "isDirectory", false }, { "length", 3 }, { "offset", 0 },
        { "windowBytes", 0 }, { "fastDirect", false }, { "fastRelay", false }, { "success", false } };
    agentSends("file_transfer_offer", offer);
    ASSERT_TRUE(waitUntil([&] { return m_engine->incomingCount() == 1; }));
    // Taken after the offer was accepted, so the cancels, acknowledgements and results counted
    // below come from the chunks and the completion.
    const qint64 since = peer().lastSeq();
    // Builds a chunk that is right but for what the caller changes. Its length stays 3 whatever
    // the data holds, and without a value the "data" key is left out altogether rather than sent
    // empty.
    const auto chunkWith = [&](qint64 offset, std::optional<QString> data) {
        QJsonObject chunk = offer;
        chunk.insert("offset", offset);
        chunk.insert("length", 3);
        if (data)
            chunk.insert("data", *data);
        return chunk;
    };
    // In order: an offset of 1 when no byte has arrived yet, no data at all, a line break after
    // valid Base64, a Base64 group of three characters instead of four, characters outside the
    // Base64 alphabet, and more bytes than the length says.
    const std::vector<QJsonObject> bad { chunkWith(1, "YWJj"), chunkWith(0, std::nullopt),
        chunkWith(0, "YWJj\n"), chunkWith(0, "YWJ"), chunkWith(0, "!!!!"),
        chunkWith(0, "YWJjZA==") /* four bytes, past the length */ };
    // The bad chunks go out together, without waiting between them, so each must be refused
    // without the previous one having closed the transfer. Six chunks must bring six cancels.
    for (const QJsonObject& chunk : bad)
        agentSends("file_transfer_chunk", chunk);
    ASSERT_TRUE(waitUntil([&] {
        return viewerSent("file_transfer_cancel", since).size() == int(bad.size());
    })) << "every bad chunk gets a cancel";
    // Neither an acknowledgement nor a closed transfer may result, or the agent would take refused
    // bytes as stored or have nothing to resume.
    EXPECT_TRUE(viewerSent("file_transfer_ack", since).isEmpty());
    EXPECT_EQ(m_engine->incomingCount(), 1);

    // The right chunk still goes at offset 0. Had one of the refused chunks moved the expected
    // offset or written a byte, this one would fail or the stored content would differ from "abc".
    agentSends("file_transfer_chunk", chunkWith(0, "YWJj"));
    agentSends("file_transfer_complete", offer);
    ASSERT_TRUE(waitUntil([&] { return results(since).size() == 1; }));
    EXPECT_TRUE(results(since)[0].value("success").toBool());
    EXPECT_EQ(stored("open.txt"), "abc");
}

TEST_F(ReceiveTest, AFolderIsRefused)
{
    allowViolation("file_transfer");
    const qint64 since = peer().lastSeq();
    agentSends("file_transfer_offer",
        { { "transferId", "dir1" }, { "direction", "client_to_viewer" }, { "name", "Folder" },
            { "isDirectory", true }, { "length", 100 }, { "offset", 0 }, { "windowBytes", 0 },
            { "fastDirect", false }, { "fastRelay", false }, { "success", false } });
    // A refusal travels as an acceptance message with success set to false, so the test waits for
    // that type and then reads its flag and text.
    ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_accept", since).size() == 1; }));
    const QJsonObject refusal = viewerSent("file_transfer_accept", since)[0];
    EXPECT_FALSE(refusal.value("success").toBool());
    EXPECT_EQ(refusal.value("error").toString(), testText("file.directory_unsupported"));
    EXPECT_EQ(folderEntries(), QStringList());
}

TEST_F(ReceiveTest, ANewNameBesideTakenOnesAndItsPartialMeanwhile)
{
    ASSERT_TRUE(QDir().mkpath(receivedFolder()));
    // With the plain name and "(2)" both taken, the next free name is "report (3).pdf". The old
    // content lets the end of the test prove that neither the cancelled nor the finished transfer
    // wrote over the existing file.
    for (const char* name : { "report.pdf", "report (2).pdf" }) {
        QFile file(QDir(receivedFolder()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    const QJsonObject done
        = offerFile({ { "name", "report.pdf" }, { "size", 600'000 }, { "cancelAfterChunks", 1 } });
    EXPECT_EQ(done.value("result").toString(), "cancelled");
    // The agent's outcome can be known before the engine has closed its side, so the folder is
    // read only after the count has fallen to 0.
    ASSERT_TRUE(waitUntil([&] { return m_engine->incomingCount() == 0; }));
    EXPECT_EQ(folderEntries(), QStringList({ "report (2).pdf", "report.pdf" }))
        << "a cancel removes the partial";
    EXPECT_EQ(m_cards.back(), std::nullopt);

    // While it runs the partial file is "report (3).pdf.parlorpart". The folder is looked at with
    // each card the transfer shows, which it does while the partial file is open: polling alone
    // can miss a transfer that runs whole between two looks.
    QSet<QString> seen;
    // Looks at the folder only while the transfer is open, so that the names gathered belong to
    // its running time and not to the state after it.
    m_onCard = [&] {
        if (m_engine->incomingCount() == 1)
            for (const QString& entry : folderEntries())
                seen.insert(entry);
    };
    const qint64 since = peer().lastSeq();
    // The command only starts the offer here and the test waits for the done event itself, so the
    // callback above can gather names while chunks arrive.
    peer().expectOk(
        "offer_file", { { "session", m_session->code }, { "name", "report.pdf" }, { "size", 600'000 } });
    ASSERT_TRUE(waitUntil([&] { return !peer().events("file_offer_done", {}, since).isEmpty(); }));
    // The callback holds the local set by reference and must not outlive it. The clock step below
    // changes the card once more.
    m_onCard = nullptr;
    EXPECT_TRUE(seen.contains("report (3).pdf.parlorpart"))
        << QStringList(seen.values()).join(", ").toStdString();
    m_clock.advance(MacFileTransferEngine::kCompletedCardSeconds);
    EXPECT_EQ(folderEntries(), QStringList({ "report (2).pdf", "report (3).pdf", "report.pdf" }));
    EXPECT_EQ(stored("report.pdf"), "old");
}

// A viewer killed mid-receive (or ended at once by two signals) left its partial file: the first
// offer into the folder deletes the partial files nobody holds, and the name is free again.
// Another copy of the viewer holds a lock on each partial file it writes (a lock taken here on
// a file of its own stands for it); that one stays, as do one written in the last seconds and
// whatever else the folder holds.
TEST_F(ReceiveTest, TheFirstOfferDeletesPartialFilesNobodyWrites)
{
    const QDir folder(receivedFolder());
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    // Writes a file whose modification time lies the given number of seconds in the past; a
    // negative age puts it in the future. The lambda returns nothing because the ASSERT macros
    // need a void function to return from.
    const auto make = [](const QString& path, qint64 age) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("left behind");
        ASSERT_TRUE(file.flush()); // else the write at the close would set the time again
        ASSERT_TRUE(file.setFileTime(
            QDateTime::currentDateTimeUtc().addSecs(-age), QFileDevice::FileModificationTime));
    };
    // Old and locked by nobody: the one entry here that the first offer should delete. Each of the
    // others lacks one of those conditions or is not a regular partial file.
    make(folder.filePath("big.bin.parlorpart"), 60);
    make(folder.filePath("held.bin.parlorpart"), 60);
    // Ahead of the clock, so that a slow run cannot age it past the few seconds.
    make(folder.filePath("new.bin.parlorpart"), -60);
    // As old as the deleted file but without the partial suffix, so age alone must not be enough.
    // The folder made next has the suffix but is no file.
    make(folder.filePath("notes.txt"), 60);
    ASSERT_TRUE(folder.mkdir("folder.parlorpart"));
    // The link in the received folder has a matching name and an old target. Both must stay: the
    // link is listed at the end, and the target outside is checked by itself.
    const QString outside = m_items.filePath("outside.bin.parlorpart");
    make(outside, 60);
    ASSERT_TRUE(QFile::link(outside, folder.filePath("link.bin.parlorpart")));
    // An flock lock belongs to the open file description, not to the process, so this descriptor
    // conflicts with one the engine opens just as another program's would. It stays open until the
    // offer has ended, because closing it gives up the lock.
    const int held
        = ::open(QFile::encodeName(folder.filePath("held.bin.parlorpart")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // The offered name is the one whose partial file was left behind, so this transfer needs the
    // name that the deletion sets free.
    const QJsonObject outcome = offerFile({ { "name", "big.bin" }, { "size", 1000 } });
    ::close(held);
    EXPECT_EQ(outcome.value("result").toString(), "success");
    m_clock.advance(MacFileTransferEngine::kCompletedCardSeconds);
    EXPECT_EQ(folderEntries(),
        QStringList({ "big.bin", "folder.parlorpart", "held.bin.parlorpart", "link.bin.parlorpart",
            "new.bin.parlorpart", "notes.txt" }))
        << "the file took the name the killed viewer's partial file held";
    // The leftover held 11 bytes of text. A size of exactly 1000 shows that the new file was not
    // written onto the end of it.
    EXPECT_EQ(QFileInfo(folder.filePath("big.bin")).size(), 1000);
    EXPECT_TRUE(QFileInfo::exists(outside)) << "a link was followed";

    // This viewer holds the lock on the partial file it writes, as the other copy held its own.
    const qint64 since = peer().lastSeq();
    // The agent stops after one chunk of 65,536 bytes out of 1,000,000, which keeps the partial
    // file open for as long as the test needs to try its lock.
    peer().expectOk("offer_file",
        { { "session", m_session->code }, { "name", "slow.bin" }, { "size", 1'000'000 },
            { "chunkSize", 65536 }, { "stallAfterChunks", 1 } });
    ASSERT_FALSE(peer().waitEvent("file_offer_stalled", {}, since).isEmpty());
    const int writing
        = ::open(QFile::encodeName(folder.filePath("slow.bin.parlorpart")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writing, 0);
    // LOCK_NB makes the attempt return at once instead of waiting. It must be refused although the
    // engine runs in this same process, since this is a second open file description.
    EXPECT_NE(::flock(writing, LOCK_EX | LOCK_NB), 0) << "the partial file being written is not locked";
    ::close(writing);
}

TEST_F(ReceiveTest, AResetDeletesPartialFiles)
{
    allowViolation("file_transfer");
    agentSends("file_transfer_offer",
        { { "transferId", "r1" }, { "direction", "client_to_viewer" }, { "name", "partial.txt" },
            { "isDirectory", false }, { "length", 100 }, { "offset", 0 }, { "windowBytes", 0 },
            { "fastDirect", false }, { "fastRelay", false }, { "success", false } });
    ASSERT_TRUE(waitUntil([&] { return m_engine->incomingCount() == 1; }));
    // Checked before the reset, since an empty folder afterwards proves something only if a
    // partial file was there.
    EXPECT_EQ(folderEntries(), QStringList({ "partial.txt.parlorpart" }));
    // The reset is awaited, so the count, the folder and the card are read after it has finished
    // its work.
    await(m_engine->reset());
    EXPECT_EQ(m_engine->incomingCount(), 0);
    EXPECT_EQ(folderEntries(), QStringList());
    EXPECT_EQ(m_cards.back(), std::nullopt);
}

TEST_F(ReceiveTest, ARepeatedOfferIdentifierEndsTheEarlierTransferFirst)
{
    allowViolation("file_transfer");
    // Both offers carry the same identifier and differ in name only, so the partial file's name
    // tells which of the two is open.
    const auto offer = [](const QString& name) {
        return QJsonObject { { "transferId", "same-id" }, { "direction", "client_to_viewer" },
            { "name", name }, { "isDirectory", false }, { "length", 3 }, { "offset", 0 },
            { "windowBytes", 0 }, { "fastDirect", false }, { "fastRelay", false }, { "success", false } };
    };
    const qint64 since = peer().lastSeq();
    agentSends("file_transfer_offer", offer("first.txt"));
    ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_accept", since).size() == 1; }));
    // Goes out only after the first offer was accepted, so a real open transfer is there to be
    // ended. The second acceptance then marks the moment at which the folder must hold one partial
    // file.
    agentSends("file_transfer_offer", offer("second.txt"));
    ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_accept", since).size() == 2; }));
    EXPECT_EQ(folderEntries(), QStringList({ "second.txt.parlorpart" })) << "the first partial must go";
    EXPECT_EQ(m_engine->incomingCount(), 1);
}

TEST_F(ReceiveTest, AnAcceptanceThatCannotBeSentLeavesNothingBehind)
{
    // The session is left first, so the acceptance has nowhere to go. The agent cannot deliver an
    // offer any more either, which is why the message is built here and handed to the engine
    // directly.
    leaveSession();
    ParlorMessage offer;
    offer.type = "file_transfer_offer";
    FileTransferPayload payload;
    payload.transferId = "gone1";
    payload.direction = "client_to_viewer";
    payload.name = "late.txt";
    payload.length = 3;
    offer.fileTransfer = payload;
    await(m_engine->handle(offer));
    EXPECT_EQ(m_engine->incomingCount(), 0);
    EXPECT_EQ(folderEntries(), QStringList());
    // No card may ever have been added, which is stricter than a last card that is empty. It also
    // matters for reading: back() on an empty list would be undefined.
    EXPECT_TRUE(m_cards.empty()) << "no card for a transfer that never began";
}

// A reply the agent cannot be sent, at each step of an incoming file: the user reads why in the
// program's words (a socket's own wording is English, whatever the language), with the file's
// name, and no partial file stays.
TEST_F(ReceiveTest, AReplyThatCannotGoIsSaidInTheProgramsWords)
{
    allowViolation("file_transfer");
    for (const char* type : { "file_transfer_accept", "file_transfer_ack", "file_transfer_result" }) {
        SCOPED_TRACE(type);
        // "file_transfer_" has 14 characters, so the rounds use "accept.txt", "ack.txt" and
        // "result.txt". Different names keep a file or failure of one round from passing for that
        // of another.
        const QString name = QString::fromLatin1(type).mid(14) + QStringLiteral(".txt");
        const qint64 since = peer().lastSeq();
        // Failures pile up over the three rounds, so each round expects exactly one more than it
        // found.
        const std::size_t told = m_incomingFailures.size();
        m_failingReply = QString::fromLatin1(type);
        const QJsonObject offer { { "transferId", "reply-" + name }, { "direction", "client_to_viewer" },
            { "name", name }, { "isDirectory", false }, { "length", 6 }, { "offset", 0 },
            { "windowBytes", 0 }, { "fastDirect", false }, { "fastRelay", false }, { "success", false } };
        agentSends("file_transfer_offer", offer);
        if (m_failingReply != "file_transfer_accept") {
            ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_accept", since).size() == 1; }))
                << "no acceptance";
            // The 6 bytes go as two chunks, at offsets 0 and 3. When the acknowledgement is the
            // failing reply, the first chunk already ends the transfer and the loop stops; for the
            // result, both must be acknowledged, giving counts of 0 / 3 + 1 = 1 and 3 / 3 + 1 = 2.
            for (const int at : { 0, 3 }) {
                QJsonObject chunk = offer;
                chunk.insert("length", 3);
                chunk.insert("offset", at);
                chunk.insert("data", "YWJj");
                agentSends("file_transfer_chunk", chunk);
                if (m_failingReply != "file_transfer_result")
                    break;
                ASSERT_TRUE(waitUntil([&] {
                    return viewerSent("file_transfer_ack", since).size() == at / 3 + 1;
                })) << "no acknowledgement";
            }
        }
        // Only the round about the result gets as far as a completion; the other two have failed
        // by then.
        if (m_failingReply == "file_transfer_result")
            agentSends("file_transfer_complete", offer);
        ASSERT_TRUE(waitUntil([&] { return m_incomingFailures.size() == told + 1; }))
            << "the user was not told";
        EXPECT_EQ(m_incomingFailures.back().first.toStdString(), name.toStdString());
        EXPECT_EQ(m_incomingFailures.back().second.toStdString(),
            testText("network.connection_failed").toStdString());
        if (m_failingReply == "file_transfer_ack") {
            // The failed result speaks of the file (6 bytes, 3 of them taken), not of the chunk it
            // failed on, and carries none of its data.
            ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_result", since).size() == 1; }))
                << "the agent was not told";
            const QJsonObject result = viewerSent("file_transfer_result", since).first();
            EXPECT_FALSE(result.value("success").toBool());
            EXPECT_EQ(result.value("length").toInteger(), 6);
            EXPECT_EQ(result.value("offset").toInteger(), 3);
            EXPECT_FALSE(result.contains("data"));
            EXPECT_EQ(result.value("error").toString(), testText("network.connection_failed"));
        }
        EXPECT_EQ(m_engine->incomingCount(), 0);
        // The list can still be empty in the first round, where the acceptance fails before a card
        // is due, so that is tested before the last card is read.
        EXPECT_TRUE(m_cards.empty() || !m_cards.back()) << "a card stayed";
        for (const QString& entry : folderEntries())
            EXPECT_FALSE(entry.endsWith(".parlorpart")) << entry.toStdString();
    }
}

} // namespace
} // namespace parlor::test
