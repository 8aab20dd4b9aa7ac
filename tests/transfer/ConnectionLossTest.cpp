/*
 * Checks how file transfers end when their socket is lost or their chunks stop coming, for files
 * coming in from the agent and for one being sent to it. Each test notes the peer's last sequence
 * number first, brings a transfer to a known halfway point, then drops the socket or moves
 * `m_clock` forward. It then checks the viewer's side (engine counts, folder, cards or the send's
 * own outcome) and what the agent was told. After a lost socket the agent can hear of the ending
 * only once `resumeWiredSession` has run, so local checks come before it and the agent's after it.
 */
#include "TransferFixture.h"

namespace parlor::test
{
namespace
{

class ConnectionLossTest : public TransferFixture
{
protected:
    // Starts a file from the agent that stops after `chunks` chunks, and waits until the viewer
    // acknowledged them.
    void offerStalling(const QString& name, qint64 size, int chunks)
    {
        // Taken before the offer, so the waits below cannot be satisfied by events of an earlier
        // offer; one test calls this helper twice.
        const qint64 since = peer().lastSeq();
        peer().expectOk("offer_file",
            { { "session", m_session->code }, { "name", name }, { "size", size },
                { "stallAfterChunks", chunks } });
        ASSERT_FALSE(peer().waitEvent("file_offer_stalled", {}, since).isEmpty())
            << "the offer did not stall";
        // The stall event comes from the agent's side and does not show that the viewer has
        // handled the chunks. With `chunks` 0 the acknowledgement count matches at once, so the
        // accept and the card do the waiting.
        ASSERT_TRUE(waitUntil([&] {
            return viewerSent("file_transfer_accept", since).size() == 1
                && viewerSent("file_transfer_ack", since).size() == chunks && m_cards.back().has_value();
        })) << "the viewer did not take the first chunks";
        ASSERT_EQ(m_engine->incomingCount(), 1);
        ASSERT_EQ(folderEntries(), QStringList({ name + ".parlorpart" }));
    }

    // The failed results the viewer sent since `since` on the socket numbered `viewer`.
    QList<QJsonObject> failedResultsFrom(int viewer, qint64 since)
    {
        QList<QJsonObject> failed;
        for (const auto& event : peer().events("viewer_message",
                 { { "type", "file_transfer_result" }, { "viewer", viewer }, { "sealed", true } }, since)) {
            const QJsonObject result
                = event.toObject().value("message").toObject().value("fileTransfer").toObject();
            // A result without a `success` field reads as false and so counts as failed too.
            if (!result.value("success").toBool())
                failed << result;
        }
        return failed;
    }
};

TEST_F(ConnectionLossTest, AnIncomingFileEndsWithItsSocketAndTheAgentHearsItOnTheNext)
{
    const qint64 since = peer().lastSeq();
    const qint64 size = 20'000'000;
    offerStalling("movie.bin", size, 4); // 1 MiB of 20 MB
    // Kept now because `m_session->viewer` is read again after the resume for the new socket's
    // number; the two tell apart which socket carried the result.
    const int lostViewer = m_session->viewer;

    loseSocket();
    ASSERT_TRUE(waitUntil([&] { return m_engine->incomingCount() == 0; }))
        << "the transfer outlived its socket";
    EXPECT_EQ(folderEntries(), QStringList()) << "the partial file must go";
    EXPECT_EQ(m_cards.back(), std::nullopt) << "the card must go";
    EXPECT_EQ(m_engine->untoldEndingCount(), 1) << "the agent is still to be told";

    resumeWiredSession();
    const QJsonObject done = peer().waitEvent("file_offer_done", {}, since);
    EXPECT_EQ(done.value("result").toString(), "failed") << "the agent was not told";
    EXPECT_EQ(done.value("error").toString(), testText("session.connection_ended"));
    EXPECT_EQ(done.value("chunks").toInt(), 4);
    const QList<QJsonObject> told = failedResultsFrom(m_session->viewer, since);
    ASSERT_EQ(told.size(), 1) << "one failed result, sealed on the new socket";
    EXPECT_EQ(told[0].value("name").toString(), "movie.bin");
    // The offset is what had arrived before the loss: 4 chunks of 262144 bytes, 1048576 in all.
    EXPECT_EQ(told[0].value("offset").toInteger(), 4 * 262144);
    EXPECT_FALSE(told[0].contains("data"));
    EXPECT_TRUE(failedResultsFrom(lostViewer, since).isEmpty());
    EXPECT_EQ(m_engine->untoldEndingCount(), 0);

    // The name is free again: the next file of that name takes it.
    EXPECT_EQ(offerFile({ { "name", "movie.bin" }, { "size", 1000 } }).value("result").toString(), "success");
    EXPECT_EQ(folderEntries(), QStringList({ "movie.bin" }));
}

TEST_F(ConnectionLossTest, AnIncomingFileWithoutAChunkForThirtySecondsFails)
{
    // With 0 chunks the wait runs from the offer alone, with 2 it follows received data. The
    // second pass also needs the folder left empty by the first.
    for (const int chunks : { 0, 2 }) {
        SCOPED_TRACE(chunks);
        const QString name = QStringLiteral("idle%1.bin").arg(chunks);
        const qint64 since = peer().lastSeq();
        offerStalling(name, 2'000'000, chunks);
        // Stops at 29.95 s; the later step of 0.1 s goes to 30.05 s, so the limit is pinned from
        // both sides.
        m_clock.advance(MacFileTransferEngine::kIncomingIdleSeconds - 0.05);
        // Lets a timeout that fired too early take effect before the count is checked.
        drainEvents();
        EXPECT_EQ(m_engine->incomingCount(), 1) << "gave up before 30 s";
        m_clock.advance(0.1);
        const QJsonObject done = peer().waitEvent("file_offer_done", {}, since);
        EXPECT_EQ(done.value("result").toString(), "failed") << "the agent was not told";
        EXPECT_EQ(done.value("error").toString(), testText("file.response_timeout"));
        EXPECT_EQ(m_engine->incomingCount(), 0);
        EXPECT_EQ(folderEntries(), QStringList());
        EXPECT_EQ(m_cards.back(), std::nullopt);
    }
}

TEST_F(ConnectionLossTest, EachChunkGivesTheTransferAnotherThirtySeconds)
{
    allowViolation("file_transfer"); // the peer never began this transfer
    // Built by hand so that the test sets the time of each chunk. The length is 3 but only two
    // bytes follow, which keeps the transfer open.
    const QJsonObject offer { { "transferId", "slow1" }, { "direction", "client_to_viewer" },
        { "name", "slow.txt" }, { "isDirectory", false }, { "length", 3 }, { "offset", 0 },
        { "windowBytes", 0 }, { "fastDirect", false }, { "fastRelay", false }, { "success", false } };
    const qint64 since = peer().lastSeq();
    agentSends("file_transfer_offer", offer);
    ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_accept", since).size() == 1; }));
    for (int i = 0; i < 2; ++i) {
        // Each gap of 20 s is under the limit, but the second chunk comes 40 s after the offer,
        // too late if chunks did not restart the wait.
        m_clock.advance(20);
        QJsonObject chunk = offer;
        chunk.insert("offset", i);
        chunk.insert("length", 1);
        chunk.insert("data", QString::fromLatin1(QByteArray(1, char('a' + i)).toBase64()));
        agentSends("file_transfer_chunk", chunk);
        // The clock may move on only once the chunk is acknowledged, or its arrival would count at
        // a later time.
        ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_ack", since).size() == i + 1; }));
    }
    m_clock.advance(MacFileTransferEngine::kIncomingIdleSeconds - 0.05);
    drainEvents();
    EXPECT_EQ(m_engine->incomingCount(), 1)
        << "70 s after the offer, but less than 30 s after its last chunk";
    m_clock.advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return viewerSent("file_transfer_result", since).size() == 1; }));
    const QJsonObject result = viewerSent("file_transfer_result", since)[0];
    EXPECT_FALSE(result.value("success").toBool());
    // Two of the three bytes had arrived.
    EXPECT_EQ(result.value("offset").toInteger(), 2);
    EXPECT_EQ(folderEntries(), QStringList());
}

TEST_F(ConnectionLossTest, ASendOverALostSocketEndsAtOnceAndTheAgentHearsItOnTheNext)
{
    configure({ { "file_ack", "none" } }); // the first chunk stays unanswered until the socket goes
    const QString path = makeFile("upload.bin", 3 * MacFileTransferEngine::kChunkBytes);
    const qint64 since = peer().lastSeq();
    const auto run = startSend(m_engine->sendFiles({ QUrl::fromLocalFile(path) }));
    // The loss must hit a send already under way, so a chunk has to reach the peer first.
    ASSERT_FALSE(peer().waitEvent("viewer_message", { { "type", "file_transfer_chunk" } }, since).isEmpty());

    loseSocket();
    ASSERT_TRUE(waitUntil([&] { return run->done; })) << "the send outlived its socket";
    EXPECT_EQ(run->failure, testText("session.connection_ended"));
    EXPECT_EQ(m_engine->storedReplyCount(), 0);

    // Acknowledgements are needed again for the last send to complete.
    configure({ { "file_ack", "normal" } });
    resumeWiredSession();
    // A broken-off send reaches the agent as a cancellation, under the new socket's viewer number.
    const QJsonObject cancelled = peer().waitEvent("file_cancelled_by_viewer", {}, since);
    EXPECT_FALSE(cancelled.isEmpty()) << "the agent was not told";
    EXPECT_EQ(cancelled.value("viewer").toInt(), m_session->viewer);
    EXPECT_EQ(onlyPeerFile().value("status").toString(), "cancelled");

    // The session goes on: the next send arrives whole.
    ASSERT_TRUE(runSend(m_engine->sendFiles({ QUrl::fromLocalFile(path) })));
    EXPECT_EQ(peerFiles().last().toObject().value("status").toString(), "received");
}

} // namespace
} // namespace parlor::test
