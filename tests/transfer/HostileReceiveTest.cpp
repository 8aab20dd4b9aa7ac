/*
 * Plays a peer that sends malformed, oversized, clashing or excessive file offers to the receiving
 * engine, and checks what ends up on disk, in the replies and on the cards. A transfer runs as
 * offer, answer, chunks, completion and result, tied together by its `transferId`; the fixture
 * carries the messages both ways and records the replies. Tests note `peer().lastSeq()` before
 * sending, so that only later replies are counted. They wait for an answer or an acknowledgement
 * before looking at the folder, because the engine replies through the event loop and not within
 * the send.
 */
#include "TransferFixture.h"

#include <QStorageInfo>

#include <algorithm>

namespace parlor::test
{
namespace
{

// The helpers build the peer's messages and read the outcome. The same offer fields go out again
// with the chunks and the completion, so a test has to repeat the id, name and length it offered.
class HostileReceiveTest : public TransferFixture
{
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        allowViolation("file_transfer"); // the viewer answers transfers the peer never began
    }

    // `length` goes out as given, negative or huge values included: the engine has to judge it,
    // not this helper.
    static QJsonObject offer(const QString& id, const QString& name, qint64 length)
    {
        return { { "transferId", id }, { "direction", "client_to_viewer" }, { "name", name },
            { "isDirectory", false }, { "length", length }, { "offset", 0 }, { "windowBytes", 0 },
            { "fastDirect", false }, { "fastRelay", false }, { "success", false } };
    }

    // Takes the offer by value, so the caller's object keeps its fields. In a chunk `length` means
    // the bytes carried before Base64, not the file's size: "abc" gives 3, though its encoded text
    // is 4 characters long.
    static QJsonObject chunkOf(QJsonObject offer, qint64 offset, const QByteArray& bytes)
    {
        offer.insert("offset", offset);
        offer.insert("length", bytes.size());
        offer.insert("data", QString::fromLatin1(bytes.toBase64()));
        return offer;
    }

    // The viewer's answer to the offer `id`, once it came.
    QJsonObject answerTo(const QString& id, qint64 since)
    {
        // Stays empty when the wait runs out. The failure added below is not fatal, because a
        // function that returns a value cannot use the ASSERT macros; a caller then reads
        // `success` as false, so tests that go on to use the transfer assert on it first.
        QJsonObject found;
        // Callers check what came; a wait that ran out says which answer it awaited.
        if (!waitUntil([&] {
                for (const QJsonObject& accept : viewerSent("file_transfer_accept", since)) {
                    if (accept.value("transferId") == id)
                        found = accept;
                }
                return !found.isEmpty();
            }))
            ADD_FAILURE() << "no answer to the offer " << id.toStdString();
        return found;
    }

    // Nothing but the received-files folder beside it, and nothing inside but `expected`.
    void expectConfined(const QStringList& expected)
    {
        // Looks one level above the received-files folder, where a name such as "../x.txt" would
        // land if its path were followed. Hidden entries are listed too, so a dot file cannot slip
        // past. The comparison with `expected` depends on order as well as on content.
        EXPECT_EQ(QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList({ "Parlorvine" }));
        EXPECT_EQ(folderEntries(), expected);
    }
};

// One offer and its expected outcome: either `stored` is set and the file arrives under that name,
// or `stored` is empty and `refusal` holds the error text. The test body sends three bytes for an
// accepted offer, so a case with `stored` set needs a `length` of 3.
struct OfferCase {
    const char* label;
    QString name;
    qint64 length;
    QString stored; // empty: the offer is refused
    QString refusal = {};
};

class HostileOffer : public HostileReceiveTest, public ::testing::WithParamInterface<OfferCase>
{
};

TEST_P(HostileOffer, LandsInsideTheFolderUnderASafeNameOrIsRefused)
{
    const OfferCase& c = GetParam();
    const qint64 since = peer().lastSeq();
    agentSends("file_transfer_offer", offer("t1", c.name, c.length));
    const QJsonObject answer = answerTo("t1", since);
    ASSERT_FALSE(answer.isEmpty()) << "no answer to the offer";
    // A refusal must leave nothing behind: no open transfer and no partial file. The folder itself
    // may be missing, since a refused offer need not have created it.
    if (c.stored.isEmpty()) {
        EXPECT_FALSE(answer.value("success").toBool());
        EXPECT_EQ(answer.value("error").toString(), c.refusal);
        EXPECT_EQ(m_engine->incomingCount(), 0);
        EXPECT_TRUE(!QDir(receivedFolder()).exists() || folderEntries().isEmpty());
        return;
    }
    ASSERT_TRUE(answer.value("success").toBool()) << answer.value("error").toString().toStdString();
    // The peer hears its own name back, not the one chosen on disk. For "../x.txt" the answer says
    // "../x.txt" while the folder holds "x.txt".
    EXPECT_EQ(answer.value("name").toString(), c.name) << "the answer repeats the offer's fields";
    agentSends("file_transfer_chunk", chunkOf(offer("t1", c.name, c.length), 0, "abc"));
    agentSends("file_transfer_complete", offer("t1", c.name, c.length));
    ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_result", since).size() == 1; }));
    EXPECT_TRUE(viewerSent("file_transfer_result", since)[0].value("success").toBool());
    expectConfined({ c.stored });
}

// The stored name when nothing usable is left of the offered one, as with "..", "///" or a last
// path component that contains a null character.
const QString fallback = testText("file.received_name");

// The length limits follow from a 255-byte file name and the 11 bytes of ".parlorpart": 244 + 11 =
// 255 is accepted, 245 + 11 = 256 is refused. Bytes count, not characters: 128 times U+00E9 is
// only 128 characters but 256 bytes in UTF-8, so it is refused. In the "nul" case the null
// character sits in a directory part that is dropped, which leaves "y"; in "nulname" it is in the
// file name itself, so the fallback is used.
INSTANTIATE_TEST_SUITE_P(Offers, HostileOffer,
    ::testing::Values(OfferCase { "parent", "../x.txt", 3, "x.txt" },
        OfferCase { "nested", "a/b/x.txt", 3, "x.txt" }, OfferCase { "dotdot", "..", 3, fallback },
        OfferCase { "dot", ".", 3, fallback }, OfferCase { "empty", "", 3, fallback },
        OfferCase { "root", "/", 3, fallback }, OfferCase { "slashes", "///", 3, fallback },
        OfferCase { "dots", "....", 3, fallback },
        OfferCase { "nul", QStringLiteral("x") + QChar(0) + QStringLiteral("/../y"), 3, "y" },
        OfferCase { "nulname", QStringLiteral("evil") + QChar(0) + QStringLiteral(".txt"), 3, fallback },
        OfferCase { "long", QString(300, QLatin1Char('n')), 3, {}, testText("file.name_too_long") },
        // The partial file's suffix must fit beside the longest name stored.
        OfferCase { "longest", QString(244, QLatin1Char('n')), 3, QString(244, QLatin1Char('n')) },
        OfferCase { "partialTooLong", QString(245, QLatin1Char('n')), 3, {}, testText("file.name_too_long") },
        OfferCase { "longutf8", QString(128, QChar(0x00e9)), 3, {}, testText("file.name_too_long") },
        OfferCase { "negative", "neg.txt", -1, {}, testText("file.invalid_data") },
        OfferCase { "huge", "huge.bin", qint64(1) << 62, {}, testText("file.disk_full") }),
    [](const ::testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.label); });

TEST_F(HostileReceiveTest, ChunksPastTheLengthOrOverTheCapAreCancelled)
{
    constexpr qint64 largestChunk = 4 * 1024 * 1024;
    // Ten bytes above the cap, so that the chunk of cap + 1 bytes still fits the offered length
    // and only the cap can be the reason for its refusal.
    const qint64 length = largestChunk + 10;
    const qint64 since = peer().lastSeq();
    agentSends("file_transfer_offer", offer("big", "big.bin", length));
    ASSERT_TRUE(answerTo("big", since).value("success").toBool());
    agentSends("file_transfer_chunk",
        chunkOf(offer("big", "big.bin", length), 0, QByteArray(largestChunk + 1, 'x')));
    ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_cancel", since).size() == 1; }))
        << "an oversized chunk must be cancelled";
    // Offset 0 again: the refused chunk wrote nothing and did not move the transfer on, so a
    // proper chunk is still taken from the start. The partial file then holds exactly these 1024
    // bytes.
    agentSends("file_transfer_chunk", chunkOf(offer("big", "big.bin", length), 0, QByteArray(1024, 'y')));
    ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_ack", since).size() == 1; }));
    EXPECT_EQ(QFileInfo(QDir(receivedFolder()).filePath("big.bin.parlorpart")).size(), 1024);

    agentSends("file_transfer_offer", offer("small", "small.bin", 2));
    ASSERT_TRUE(answerTo("small", since).value("success").toBool());
    agentSends("file_transfer_chunk", chunkOf(offer("small", "small.bin", 2), 0, "abc"));
    ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_cancel", since).size() == 2; }))
        << "a chunk past the offered length must be cancelled";
    EXPECT_EQ(QFileInfo(QDir(receivedFolder()).filePath("small.bin.parlorpart")).size(), 0);
    // A cancelled chunk does not close its transfer: both are still open and still count towards
    // the cap.
    EXPECT_EQ(m_engine->incomingCount(), 2);
}

TEST_F(HostileReceiveTest, OpenTransfersAreCapped)
{
    const qint64 since = peer().lastSeq();
    constexpr int cap = 16;
    // Runs to `cap` inclusive, which makes 17 offers, "many0" to "many16"; the last is the one too
    // many. They share one file name, so the 16 accepted ones also need 16 different partial
    // files.
    for (int i = 0; i <= cap; ++i)
        agentSends("file_transfer_offer", offer(QString("many%1").arg(i), "many.txt", 1));
    const QJsonObject last = answerTo(QString("many%1").arg(cap), since);
    EXPECT_FALSE(last.value("success").toBool());
    EXPECT_EQ(last.value("error").toString(), testText("file.too_many_transfers"));
    EXPECT_EQ(m_engine->incomingCount(), cap);
    EXPECT_EQ(folderEntries().size(), cap);
    EXPECT_EQ(viewerSent("file_transfer_accept", since).size(), cap + 1);
}

TEST_F(HostileReceiveTest, TwoOffersOfOneNameGetTheirOwnFiles)
{
    const qint64 since = peer().lastSeq();
    agentSends("file_transfer_offer", offer("A", "same.txt", 3));
    agentSends("file_transfer_offer", offer("B", "same.txt", 3));
    ASSERT_TRUE(answerTo("A", since).value("success").toBool());
    ASSERT_TRUE(answerTo("B", since).value("success").toBool());
    // The number is given out at acceptance, before any bytes arrive, so the two partial files
    // never share a path. "same (2)" sorts first because a space comes before a dot.
    EXPECT_EQ(folderEntries(), QStringList({ "same (2).txt.parlorpart", "same.txt.parlorpart" }));
    agentSends("file_transfer_chunk", chunkOf(offer("A", "same.txt", 3), 0, "AAA"));
    agentSends("file_transfer_chunk", chunkOf(offer("B", "same.txt", 3), 0, "BBB"));
    // Completed in the reverse order of the offers: each id must keep the file it was given,
    // whichever finishes first.
    agentSends("file_transfer_complete", offer("B", "same.txt", 3));
    agentSends("file_transfer_complete", offer("A", "same.txt", 3));
    ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_result", since).size() == 2; }));
    expectConfined({ "same (2).txt", "same.txt" });
    QFile a(QDir(receivedFolder()).filePath("same.txt"));
    QFile b(QDir(receivedFolder()).filePath("same (2).txt"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), "AAA");
    EXPECT_EQ(b.readAll(), "BBB");
}

// The longest name stored has no room for a number: its clash takes a unique name instead.
TEST_F(HostileReceiveTest, AClashOfTheLongestNameTakesAUniqueName)
{
    // 240 + 4 = 244 bytes, the longest name that is accepted. Adding " (2)" would make 248, and
    // 259 with the partial suffix, which is past 255.
    const QString name = QString(240, QLatin1Char('n')) + QStringLiteral(".txt");
    const qint64 since = peer().lastSeq();
    agentSends("file_transfer_offer", offer("A", name, 3));
    agentSends("file_transfer_offer", offer("B", name, 3));
    ASSERT_TRUE(answerTo("A", since).value("success").toBool());
    const QJsonObject second = answerTo("B", since);
    ASSERT_TRUE(second.value("success").toBool()) << second.value("error").toString().toStdString();
    const QStringList partials = folderEntries();
    ASSERT_EQ(partials.size(), 2);
    EXPECT_TRUE(partials.contains(name + QStringLiteral(".parlorpart")));
    EXPECT_TRUE(std::any_of(partials.begin(), partials.end(), [](const QString& entry) {
        // A stem of 36 characters, then ".txt" (4) and ".parlorpart" (11), 51 in all: the
        // extension survives although the offered stem does not.
        return entry.size() == 36 + 4 + 11 && entry.endsWith(QStringLiteral(".txt.parlorpart"));
    })) << partials.join(QStringLiteral(", ")).toStdString();
}

TEST_F(HostileReceiveTest, AFileThatAppearsUnderTheNameMeanwhileIsNotReplaced)
{
    const qint64 since = peer().lastSeq();
    agentSends("file_transfer_offer", offer("C", "taken.txt", 3));
    ASSERT_TRUE(answerTo("C", since).value("success").toBool());
    // Created after the acceptance, when "taken.txt" was still free and only its partial file
    // existed. The final name therefore has to be checked again at completion, and the received
    // file moves to "taken (2).txt".
    QFile intruder(QDir(receivedFolder()).filePath("taken.txt"));
    ASSERT_TRUE(intruder.open(QIODevice::WriteOnly));
    intruder.write("mine");
    intruder.close();
    agentSends("file_transfer_chunk", chunkOf(offer("C", "taken.txt", 3), 0, "new"));
    agentSends("file_transfer_complete", offer("C", "taken.txt", 3));
    ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_result", since).size() == 1; }));
    expectConfined({ "taken (2).txt", "taken.txt" });
    ASSERT_TRUE(intruder.open(QIODevice::ReadOnly));
    EXPECT_EQ(intruder.readAll(), "mine");
}

// The card names an incoming file as the folder holds it, from acceptance to completion: not as
// offered (a path, or a name another file already has), which would send the user to another
// file, or to none.
TEST_F(HostileReceiveTest, EveryCardNamesTheFileAsItIsStored)
{
    QFile earlier(QDir(receivedFolder()).filePath("report.pdf"));
    // The order matters: the folder has to exist before a file in it can be opened for writing,
    // and && runs the two from left to right.
    ASSERT_TRUE(QDir().mkpath(receivedFolder()) && earlier.open(QIODevice::WriteOnly));
    earlier.write("old");
    earlier.close();
    // The cases build on each other's files and must stay in this order: "report.pdf" exists from
    // the start, the second case leaves "report (2).pdf", and so the third gets number 3. U+202E
    // makes the text after it display from right to left, so "fdp.exe" would read as "exe.pdf"; it
    // is stored as an underscore. A leading dot gets an underscore before it, so the file is not
    // hidden.
    const struct {
        const char* id;
        QString offered;
        QString stored;
    } cases[] = {
        { "path", "../../notes.txt", "notes.txt" },
        { "taken", "report.pdf", "report (2).pdf" },
        { "taken path", "C:/Users/x/report.pdf", "report (3).pdf" },
        { "direction override", QStringLiteral("invoice") + QChar(0x202E) + QStringLiteral("fdp.exe"),
            "invoice_fdp.exe" },
        { "hidden", ".bashrc", "_.bashrc" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const qint64 since = peer().lastSeq();
        const std::size_t first = m_cards.size();
        agentSends("file_transfer_offer", offer(c.id, c.offered, 6));
        ASSERT_TRUE(answerTo(c.id, since).value("success").toBool());
        agentSends("file_transfer_chunk", chunkOf(offer(c.id, c.offered, 6), 0, "abc"));
        agentSends("file_transfer_chunk", chunkOf(offer(c.id, c.offered, 6), 3, "def"));
        agentSends("file_transfer_complete", offer(c.id, c.offered, 6));
        ASSERT_TRUE(waitUntil([&] { return lastCardCompleted(); })) << "no completed card";
        ASSERT_TRUE(QFile::exists(QDir(receivedFolder()).filePath(c.stored)));
        QStringList names;
        // Only cards shown since this case began are read; an empty entry means a card was taken
        // down and has no name.
        for (std::size_t i = first; i < m_cards.size(); ++i) {
            if (m_cards[i])
                names << m_cards[i]->name;
        }
        EXPECT_EQ(names.size(), 4) << "accepted, two chunks, completed";
        for (const QString& name : names)
            EXPECT_EQ(name.toStdString(), c.stored.toStdString());
        // Takes the completed card down before the next case starts, so that one cannot find it
        // still showing.
        m_clock.advance(MacFileTransferEngine::kCompletedCardSeconds);
        ASSERT_TRUE(waitUntil([&] { return !m_cards.back(); })) << "the completed card stayed";
    }
}

// A chunk's acknowledgement that fails once the completion has taken the transfer leaves the
// completion's outcome alone: the file stays whole, its card stays, and the agent hears one result
// and the user no failure.
TEST_F(HostileReceiveTest, AnAcknowledgementThatFailsAfterTheCompletionLeavesTheFileAlone)
{
    const qint64 since = peer().lastSeq();
    agentSends("file_transfer_offer", offer("R", "race.txt", 3));
    ASSERT_TRUE(answerTo("R", since).value("success").toBool());
    // Has to be set before the chunk goes out. The acknowledgement then stays pending while the
    // completion is handled, which fixes the order of events that the test is about.
    m_heldReply = QStringLiteral("file_transfer_ack");
    agentSends("file_transfer_chunk", chunkOf(offer("R", "race.txt", 3), 0, "abc"));
    ASSERT_TRUE(waitUntil([&] { return m_heldSends == 1; })) << "the chunk was not acknowledged";
    agentSends("file_transfer_complete", offer("R", "race.txt", 3));
    ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_result", since).size() == 1; }))
        << "the completion sent no result";
    ASSERT_TRUE(waitUntil([&] { return lastCardCompleted(); })) << "no completed card";
    // Marks where the completed card sits. Had the late failure taken it down, an empty entry
    // would follow at a higher index.
    const std::size_t completedCard = m_cards.size() - 1;

    ASSERT_TRUE(m_heldReplyWaiting) << "the acknowledgement was not held";
    releaseHeldReply();
    // Anything the failed acknowledgement set off goes out before the answer to this offer.
    agentSends("file_transfer_offer", offer("S", "sentinel.txt", 3));
    ASSERT_TRUE(answerTo("S", since).value("success").toBool());
    const QList<QJsonObject> results = viewerSent("file_transfer_result", since);
    ASSERT_EQ(results.size(), 1) << "the agent heard a second result for one file";
    EXPECT_TRUE(results[0].value("success").toBool());
    EXPECT_TRUE(m_incomingFailures.empty()) << "the user was told a received file failed";
    for (std::size_t i = completedCard; i < m_cards.size(); ++i)
        EXPECT_TRUE(m_cards[i].has_value()) << "the completed card was taken down";
    QFile file(QDir(receivedFolder()).filePath("race.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "abc");
}

// Every open transfer may still write what it promised: an offer must fit beside all of them.
TEST_F(HostileReceiveTest, FreeSpaceCountsWhatOpenTransfersStillHaveToWrite)
{
    ASSERT_TRUE(QDir().mkpath(receivedFolder()));
    const qint64 available = QStorageInfo(receivedFolder()).bytesAvailable();
    // Takes 40 percent of the free space. With 1000 bytes free a part is 400: A and B need 800 and
    // fit, C would bring it to 1200 and is refused. Dividing first keeps the product from
    // overflowing.
    ASSERT_GT(available, 1024 * 1024);
    // Each alone fits with room to spare; the volume may change a little while the test runs.
    const qint64 part = available / 10 * 4;
    struct Step {
        const char* id;
        bool accepted;
    };
    const qint64 since = peer().lastSeq();
    for (const Step step : { Step { "A", true }, Step { "B", true }, Step { "C", false } }) {
        agentSends("file_transfer_offer", offer(step.id, QStringLiteral("%1.bin").arg(step.id), part));
        const QJsonObject answer = answerTo(step.id, since);
        EXPECT_EQ(answer.value("success").toBool(), step.accepted) << step.id;
        if (!step.accepted) {
            EXPECT_EQ(answer.value("error").toString(), testText("file.disk_full"));
        }
        if (QLatin1String(step.id) == QLatin1String("A")) {
            // Part-way through, it still counts what is left to come.
            agentSends("file_transfer_chunk", chunkOf(offer("A", "A.bin", part), 0, QByteArray(4096, 'a')));
            ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_ack", since).size() == 1; }));
        }
    }
    // The agent gives one up: what it would have written is free again.
    agentSends("file_transfer_cancel", offer("A", "A.bin", part));
    // The wait comes before the next offer, because A's share is free only once its transfer is
    // gone. Then B and D need 800 of the 1000 again.
    ASSERT_TRUE(waitUntil([&] { return m_engine->incomingCount() == 1; }));
    agentSends("file_transfer_offer", offer("D", "D.bin", part));
    EXPECT_TRUE(answerTo("D", since).value("success").toBool());
    // A's partial file went with its cancellation, and the refused C never had one.
    expectConfined({ "B.bin.parlorpart", "D.bin.parlorpart" });
}

} // namespace
} // namespace parlor::test
