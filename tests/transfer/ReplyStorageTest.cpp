/*
 * Checks which of the agent's replies the engine keeps while sending, and how much of their text.
 * A reply is matched to a waiting send by its transfer identifier; one that matches none is
 * counted as dropped and not stored. The tests silence the agent's automatic answer, read the
 * identifier from the viewer's offer and then reply by hand.
 */
#include "TransferFixture.h"

namespace parlor::test
{
namespace
{

class ReplyStorageTest : public TransferFixture
{
protected:
    // Gives the three reply types one common payload, so the identifier, the flag and the text are
    // what tell the replies apart.
    static QJsonObject reply(const QString& id, bool success, const QString& error)
    {
        return { { "transferId", id }, { "direction", "viewer_to_client" }, { "name", "x" },
            { "isDirectory", false }, { "length", 1 }, { "offset", 1 }, { "windowBytes", 0 },
            { "fastDirect", false }, { "fastRelay", false }, { "error", error }, { "success", success } };
    }
};

TEST_F(ReplyStorageTest, RepliesNobodyWaitsForAreDroppedAndAWaitedOneReachesItsSendWithItsTextCut)
{
    configure({ { "file_accept", "silent" } }); // the test answers the offer itself
    const QString path = makeFile("asked.txt", 100);
    const qint64 since = peer().lastSeq();
    // Starts the send without waiting for its end; the run object later tells whether it is done
    // and with what failure.
    const auto run = startSend(m_engine->sendFiles({ QUrl::fromLocalFile(path) }));
    ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_offer", since).size() == 1; }));
    // The engine picks the identifier, so a reply that is to reach this send has to copy it from
    // the offer.
    const QString id = viewerSent("file_transfer_offer", since)[0].value("transferId").toString();

    // While the send waits, replies of every kind to transfers nobody sent, each with a long text.
    const QString longText(256 * 1024, QLatin1Char('e'));
    const int handledBefore = m_engine->handledMessageCount();
    const int strays = 12;
    // Twelve identifiers times three types make 36 replies. The flag changes with the parity of i,
    // so that both refusals and successes are among the strays.
    for (int i = 0; i < strays; ++i) {
        for (const char* type : { "file_transfer_accept", "file_transfer_ack", "file_transfer_result" })
            agentSends(type, reply(QStringLiteral("stray%1").arg(i), i % 2, longText));
    }
    // Sent last, so the awaited refusal has to find its send after 36 long replies that belong to
    // no one.
    agentSends("file_transfer_accept", reply(id, false, longText));
    ASSERT_TRUE(waitUntil([&] { return run->done; })) << "the awaited refusal did not reach the send";
    EXPECT_EQ(run->failure, longText.left(MacFileTransferEngine::kMaxReplyTextChars));
    // The send may be done before the count is read, so the test waits for all 37 messages: 36
    // strays and the refusal.
    ASSERT_TRUE(waitUntil([&] { return m_engine->handledMessageCount() == handledBefore + 3 * strays + 1; }));
    EXPECT_EQ(m_engine->storedReplyCount(), 0);
    // The awaited reply is not among the dropped ones, and nothing stays stored once its send has
    // taken it.
    EXPECT_EQ(m_engine->droppedReplyCount(), 3 * strays);
}

// The agent's words reach the card and the status line: a letter under 300,000 combining marks,
// which takes seconds to lay out, arrives as the letter and its first 31 marks.
TEST_F(ReplyStorageTest, ARefusalUnderHundredsOfThousandsOfMarksReachesItsSendAsOneShortCharacter)
{
    configure({ { "file_accept", "silent" } });
    const QString path = makeFile("marked.txt", 100);
    const qint64 since = peer().lastSeq();
    const auto run = startSend(m_engine->sendFiles({ QUrl::fromLocalFile(path) }));
    ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_offer", since).size() == 1; }));
    const QString id = viewerSent("file_transfer_offer", since)[0].value("transferId").toString();
    agentSends(
        "file_transfer_accept", reply(id, false, QStringLiteral("x") + QString(300'000, QChar(0x0301))));
    ASSERT_TRUE(waitUntil([&] { return run->done; })) << "the awaited refusal did not reach the send";
    // One letter and 31 marks make 32 characters, out of the 300,001 that were sent.
    EXPECT_EQ(run->failure.size(), 32);
    EXPECT_TRUE(run->failure == QStringLiteral("x") + QString(31, QChar(0x0301)));
}

TEST_F(ReplyStorageTest, ASendTakesItsRepliesWithItWhenItEnds)
{
    for (const char* result : { "success", "fail" }) {
        configure({ { "file_result", result } });
        // One byte over a chunk makes two chunks, so the send goes through more than one
        // acknowledgement before its result.
        const QString path = makeFile("two.bin", MacFileTransferEngine::kChunkBytes + 1);
        QString failure;
        // The send must succeed exactly when the agent reports success. Both endings are tried,
        // because the replies have to be cleared after a failure as well.
        EXPECT_EQ(runSend(m_engine->sendFiles({ QUrl::fromLocalFile(path) }), &failure),
            QLatin1String(result) == QLatin1String("success"))
            << failure.toStdString();
        EXPECT_EQ(m_engine->storedReplyCount(), 0) << result;
    }
}

} // namespace
} // namespace parlor::test
