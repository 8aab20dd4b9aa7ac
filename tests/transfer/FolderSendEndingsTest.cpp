#include "TransferFixture.h"

#include <QThreadPool>

namespace parlor::test
{
namespace
{

// A folder goes out as an archive in the temporary folder, which here is a fresh one of the test's
// own: however the send ends, no archive of the folder's files is left in it.
class FolderSendEndingsTest : public TransferFixture
{
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_temporary.isValid());
        m_oldTemporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_temporary.path()));
        m_folder = m_items.filePath("Private");
        ASSERT_TRUE(QDir().mkpath(m_folder));
        makeFile("Private/secret.txt", 2 * MacFileTransferEngine::kChunkBytes);
    }

    void TearDown() override
    {
        TransferFixture::TearDown();
        qputenv("TMPDIR", m_oldTemporary);
    }

    QStringList archives() const
    {
        return QDir(m_temporary.path()).entryList({ "Parlorvine-*.zip" }, QDir::Files | QDir::Hidden);
    }
    // The archives left, for a comparison that prints them readably.
    std::string left() const { return archives().join(", ").toStdString(); }

    // Starts the send of the folder and waits until `awaited` of it reached the agent.
    std::shared_ptr<SendRun> sendUntil(const char* awaited)
    {
        const qint64 since = peer().lastSeq();
        auto run = startSend(m_engine->sendFiles({ QUrl::fromLocalFile(m_folder) }));
        EXPECT_FALSE(peer().waitEvent("viewer_message", { { "type", awaited } }, since).isEmpty())
            << "no " << awaited;
        EXPECT_EQ(archives().size(), 1) << "the archive is not where the test looks";
        return run;
    }

    // Ends a send whose reply does not come: the engine's clock passes the reply limit.
    bool runOutTheClock(const std::shared_ptr<SendRun>& run)
    {
        drainEvents();
        m_clock.advance(MacFileTransferEngine::kReplyTimeoutSeconds + 0.1);
        return waitUntil([&] { return run->done; });
    }

    QTemporaryDir m_temporary;
    QByteArray m_oldTemporary;
    QString m_folder;
};

class FolderSendEnding;

struct Ending {
    const char* name;
    void (*end)(FolderSendEnding&);
};

void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.name;
}

class FolderSendEnding : public FolderSendEndingsTest, public ::testing::WithParamInterface<Ending>
{
public:
    // The cases reach the fixture's helpers through this.
    using FolderSendEndingsTest::archives;
    using FolderSendEndingsTest::configure;
    using FolderSendEndingsTest::leaveSession;
    using FolderSendEndingsTest::left;
    using FolderSendEndingsTest::loseSocket;
    using FolderSendEndingsTest::m_engine;
    using FolderSendEndingsTest::m_folder;
    using FolderSendEndingsTest::runOutTheClock;
    using FolderSendEndingsTest::runSend;
    using FolderSendEndingsTest::sendUntil;
    using FolderSendEndingsTest::startSend;
};

TEST_P(FolderSendEnding, LeavesNoArchiveInTheTemporaryFolder)
{
    ASSERT_EQ(left(), "");
    GetParam().end(*this);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(left(), "") << "after the send " << GetParam().name;
}

void sent(FolderSendEnding& test)
{
    ASSERT_TRUE(test.runSend(test.m_engine->sendFiles({ QUrl::fromLocalFile(test.m_folder) })));
}

void declined(FolderSendEnding& test)
{
    test.configure({ { "file_accept", "reject" } });
    QString failure;
    ASSERT_FALSE(test.runSend(test.m_engine->sendFiles({ QUrl::fromLocalFile(test.m_folder) }), &failure));
    EXPECT_EQ(failure, "The remote user declined the file.");
}

void failedAtTheAgent(FolderSendEnding& test)
{
    test.configure({ { "file_result", "fail" } });
    QString failure;
    ASSERT_FALSE(test.runSend(test.m_engine->sendFiles({ QUrl::fromLocalFile(test.m_folder) }), &failure));
    EXPECT_EQ(failure, "The remote disk is full.");
}

void cancelledUnanswered(FolderSendEnding& test)
{
    test.configure({ { "file_ack", "none" } });
    const auto run = test.sendUntil("file_transfer_chunk");
    ASSERT_TRUE(test.runOutTheClock(run)) << "the send did not give up";
    EXPECT_EQ(run->failure, testText("file.response_timeout"));
}

void socketLost(FolderSendEnding& test)
{
    test.configure({ { "file_ack", "none" } });
    const auto run = test.sendUntil("file_transfer_chunk");
    ASSERT_NO_FATAL_FAILURE(test.loseSocket());
    ASSERT_TRUE(waitUntil([&] { return run->done; })) << "the send outlived its socket";
    EXPECT_EQ(run->failure, testText("session.connection_ended"));
}

// The session's end resets the engine and closes the connection; the send still waiting for its
// acceptance ends at its reply limit.
void sessionEnded(FolderSendEnding& test)
{
    test.configure({ { "file_accept", "silent" } });
    const auto run = test.sendUntil("file_transfer_offer");
    await(test.m_engine->reset());
    test.leaveSession();
    ASSERT_TRUE(test.runOutTheClock(run)) << "the send outlived its session";
    EXPECT_FALSE(run->failure.isEmpty());
}

void engineGoneWhileWaiting(FolderSendEnding& test)
{
    test.configure({ { "file_accept", "silent" } });
    const auto run = test.sendUntil("file_transfer_offer");
    test.m_engine.reset();
    EXPECT_EQ(test.left(), "") << "left when the engine went";
    ASSERT_TRUE(waitUntil([&] { return run->done; })) << "the send did not end with its engine";
    EXPECT_FALSE(run->failure.isEmpty());
}

// The program may end before its event loop turns again: the packing's end alone must not leave
// the archive, whether the engine went before or after it.
void engineGoneWhilePacking(FolderSendEnding& test)
{
    const auto run = test.startSend(test.m_engine->sendFiles({ QUrl::fromLocalFile(test.m_folder) }));
    test.m_engine.reset();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60'000)) << "the packing did not end";
    EXPECT_EQ(test.left(), "") << "left when the packing ended";
    ASSERT_TRUE(waitUntil([&] { return run->done; })) << "the send did not end with its engine";
    EXPECT_FALSE(run->failure.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Endings, FolderSendEnding,
    ::testing::Values(Ending { "sent", sent }, Ending { "declined", declined },
        Ending { "failedAtTheAgent", failedAtTheAgent },
        Ending { "cancelledUnanswered", cancelledUnanswered }, Ending { "socketLost", socketLost },
        Ending { "sessionEnded", sessionEnded }, Ending { "engineGoneWhileWaiting", engineGoneWhileWaiting },
        Ending { "engineGoneWhilePacking", engineGoneWhilePacking }),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

} // namespace
} // namespace parlor::test
