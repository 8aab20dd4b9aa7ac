// Replies that never come, against the test peer on a manual clock: a system report or a folder
// listing the agent does not answer and an error report the service does not acknowledge each
// end their waiting state 30 s after the request and say so, and what comes late is still taken.
#include "model/ModelPeerFixture.h"

#include "connection/LogCapture.h"

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

// Fixture for waits that only the test can run out. The tests share one course: make the peer
// silent for one kind of request, sign in, note the peer's last event, send the request, and move
// the clock only once the peer has it. They look half a second before the limit and again exactly
// at it, so a wait that ends too early fails as surely as one that never ends.
class ReplyWaitTest : public ModelPeerFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base set-up returns only from that function; the macro makes it
        // end this one too, before a model is built on a half-made fixture.
        ASSERT_NO_FATAL_FAILURE(ModelPeerFixture::SetUp());
        // This model takes its time from the test's clock, so no real waiting is needed and a slow
        // machine cannot run out a wait by itself.
        model = world.makeModel(&clock, QUrl());
    }
    void TearDown() override
    {
        // A test stopped early by an ASSERT has not switched its answer back, so both are reset
        // here while the peer still runs. The peer may be down if the set-up failed.
        if (peerRunning())
            peer().expectOk(QStringLiteral("config"),
                { { "set",
                    QJsonObject {
                        { "system_info_answer", "answer" }, { "error_report_answer", "accept" } } } });
        ModelPeerFixture::TearDown();
    }
    void configure(const QJsonObject& settings)
    {
        peer().expectOk(QStringLiteral("config"), { { "set", settings } });
    }

    ManualClock clock;
};

TEST_F(ReplyWaitTest, AnUnansweredSystemReportStopsLoadingAndItsLateReplyIsTaken)
{
    configure({ { "system_info_answer", "silent" } });
    signInToSupport();
    SystemInfoController& info = *model->systemInformation();
    LogCapture log;
    // Taken before the request, so that the wait below cannot be met by an earlier message.
    const qint64 since = peer().lastSeq();
    info.openSystemInfo();
    ASSERT_FALSE(waitViewerMessage(QStringLiteral("system_info_request"), since).isEmpty());
    ASSERT_TRUE(peer().sync());
    clock.advance(SystemInfoController::replyWaitSeconds - 0.5);
    EXPECT_TRUE(info.isLoadingSystemInfo());
    // With a wait of 30 s the clock has now gone 29.5 + 0.5. The checks follow without waitUntil,
    // so the state must have changed by the time advance returns.
    clock.advance(0.5);
    EXPECT_FALSE(info.isLoadingSystemInfo()) << "refresh stays disabled";
    EXPECT_EQ(
        model->session()->statusText(), model->localized(QStringLiteral("system_info.response_timeout")))
        << "the status line still says the report is being requested";
    EXPECT_TRUE(log.messages(QStringLiteral("SYSTEM_INFO")).join(u'\n').contains(u"reply_timed_out"));

    // The agent answers after all: the reply to the newest request is still taken.
    configure({ { "system_info_answer", "answer" } });
    // The id outlives the timeout. The hand-made reply has to carry it to count as the answer to
    // that request.
    const QString late = info.systemInfoRequestId();
    peer().expectOk(QStringLiteral("send"),
        { { "message",
            QJsonObject { { "type", "system_info_response" },
                { "systemInfo", QJsonObject { { "requestId", late } } } } } });
    ASSERT_TRUE(waitUntil([&] { return info.systemInfo().has_value(); })) << "the late reply was dropped";
    EXPECT_EQ(info.systemInfo()->requestId, late);
    // And refresh works again.
    info.requestSystemInfo();
    // The late reply already filled systemInfo, so its presence proves nothing here. That reply
    // had no summary, which makes the summary the mark of the second one.
    ASSERT_TRUE(waitUntil([&] { return !info.isLoadingSystemInfo() && info.systemInfo()->summary; }));
}

TEST_F(ReplyWaitTest, AnUnacknowledgedErrorReportEndsItsSubmissionAndKeepsTheMemo)
{
    configure({ { "error_report_answer", "silent" } });
    signInToSupport();
    ErrorReportController& report = *model->errorReport();
    report.openErrorReport();
    report.editMemo(QStringLiteral("the screen froze"));
    LogCapture log;
    const qint64 since = peer().lastSeq();
    report.submitErrorReport();
    // The report is awaited as an event of the peer's own, not as a viewer message, since the
    // service acknowledges it and not the agent.
    ASSERT_FALSE(peer().waitEvent(QStringLiteral("error_report"), {}, since).isEmpty());
    ASSERT_TRUE(report.isSubmittingErrorReport());
    clock.advance(ErrorReportController::acknowledgementWaitSeconds - 0.5);
    EXPECT_TRUE(report.isSubmittingErrorReport());
    clock.advance(0.5);
    EXPECT_FALSE(report.isSubmittingErrorReport()) << "the sheet stays locked";
    EXPECT_TRUE(report.showsErrorReport());
    // The open sheet and the kept memo let the user submit again without retyping, as the second
    // submission below does.
    EXPECT_EQ(report.errorReportMemo(), QStringLiteral("the screen froze"));
    EXPECT_EQ(model->session()->statusText(), model->localized(QStringLiteral("error_report.not_confirmed")))
        << "the status line still says the report is on its way";
    EXPECT_TRUE(
        log.messages(QStringLiteral("ERROR_REPORT")).join(u'\n').contains(u"acknowledgement_timed_out"));

    // A later report goes out and its acknowledgement closes the sheet.
    configure({ { "error_report_answer", "accept" } });
    report.submitErrorReport();
    ASSERT_TRUE(waitUntil([&] { return !report.showsErrorReport() && model->showsReportAccepted(); }));
    EXPECT_FALSE(report.isSubmittingErrorReport());
}

TEST_F(ReplyWaitTest, AnUnansweredFolderListingStopsLoadingWithAnErrorAndItsLateAnswerIsTaken)
{
    configure({ { "file_browse_answer", "silent" } });
    signInToSupport();
    RemoteFilesController& files = *model->remoteFiles();
    LogCapture log;
    const qint64 since = peer().lastSeq();
    files.openRemoteFileBrowser();
    ASSERT_FALSE(waitViewerMessage(QStringLiteral("file_browse_request"), since).isEmpty());
    ASSERT_TRUE(peer().sync());
    clock.advance(RemoteFilesController::replyWaitSeconds - 0.5);
    EXPECT_TRUE(files.isLoadingRemoteBrowser());
    // Still empty just before the limit, so the error found after the next step comes from the
    // timeout.
    EXPECT_TRUE(files.remoteBrowserError().isEmpty());
    clock.advance(0.5);
    EXPECT_FALSE(files.isLoadingRemoteBrowser()) << "the browser spins for good";
    EXPECT_EQ(files.remoteBrowserError(), model->localized(QStringLiteral("file.response_timeout")));
    EXPECT_TRUE(log.messages(QStringLiteral("FILE_BROWSER")).join(u'\n').contains(u"reply_timed_out"));

    // The agent answers after all: the listing of the newest request is still shown.
    configure({ { "file_browse_answer", "answer" } });
    const QString late = files.remoteBrowserRequestId();
    peer().expectOk(QStringLiteral("send"),
        { { "message",
            QJsonObject { { "type", "file_browse_response" },
                { "fileBrowser",
                    QJsonObject { { "requestId", late }, { "path", "C:\\" },
                        { "entries",
                            QJsonArray { QJsonObject { { "name", "late.txt" }, { "fullPath", "C:\\late.txt" },
                                { "category", "file" }, { "isDirectory", false },
                                { "length", 4 } } } } } } } } });
    ASSERT_TRUE(waitUntil([&] { return files.remoteBrowserEntries().size() == 1; }))
        << "the late answer was dropped";
    // The late listing also has to clear the error that the timeout set.
    EXPECT_TRUE(files.remoteBrowserError().isEmpty());
    EXPECT_EQ(files.remoteBrowserPath(), QStringLiteral("C:\\"));

    // A listing answered in time leaves no error behind once its wait would have run out.
    files.requestRemoteDirectory(QString());
    // The clock stands still during this wait, so loading can end only through the answer, not
    // through the timeout.
    ASSERT_TRUE(waitUntil([&] { return !files.isLoadingRemoteBrowser(); }));
    // A full wait counted from the request: a timeout left running after the answer would set its
    // error here.
    clock.advance(RemoteFilesController::replyWaitSeconds);
    EXPECT_TRUE(files.remoteBrowserError().isEmpty());
}

} // namespace
} // namespace parlor::test
