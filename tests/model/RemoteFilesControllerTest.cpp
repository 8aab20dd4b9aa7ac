// The remote file browser without a service: its guards, the parent folder, which answers it
// takes, and what the end of a session leaves of it.
#include "model/ControllerTestSeams.h"
#include "model/ModelTestSupport.h"

#include "model/Localization.h"
#include "protocol/ParlorMessage.h"

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

using RemoteFilesControllerTest = ModelTest;

// Builds a browse answer with its optional third field unset, which makes it a plain listing. The
// request id comes from the caller because the tests decide by it whether the controller takes the
// answer.
FileBrowserPayload listingOf(
    const QString& requestId, const QString& path, QList<RemoteFileEntryPayload> entries)
{
    return FileBrowserPayload { requestId, path, std::nullopt, std::move(entries) };
}

RemoteFileEntryPayload file(const QString& name, const QString& fullPath, qint64 length)
{
    return RemoteFileEntryPayload { name, fullPath, QStringLiteral("file"), false, length };
}

TEST_F(RemoteFilesControllerTest, GoingUpARemoteFolder)
{
    // Both path styles go through one function. A trailing slash is dropped before the last part
    // is cut, so "/Users/tech/" gives "/Users" and not "/Users/tech". Under a drive the result
    // uses backslashes even for "C:/Temp", and "C:\" is its own parent, while "D:" without a
    // separator and a first-level "/Users" give an empty string.
    const std::vector<std::pair<QString, QString>> cases {
        { QStringLiteral("/Users/tech/Documents"), QStringLiteral("/Users/tech") },
        { QStringLiteral("/Users"), QString() },
        { QStringLiteral("/Users/tech/"), QStringLiteral("/Users") },
        { QStringLiteral("C:\\Users\\tech"), QStringLiteral("C:\\Users") },
        { QStringLiteral("C:\\Users"), QStringLiteral("C:\\") },
        { QStringLiteral("C:/Temp"), QStringLiteral("C:\\") },
        { QStringLiteral("C:\\"), QStringLiteral("C:\\") },
        { QStringLiteral("D:"), QString() },
        { QStringLiteral("\\\\server\\share"), QStringLiteral("\\\\server") },
    };
    for (const auto& [path, parent] : cases)
        EXPECT_EQ(RemoteFilesController::remoteParentPath(path), parent) << path.toStdString();
}

TEST_F(RemoteFilesControllerTest, TheBrowserAsksOnlyDuringSupportWithASixCharacterCode)
{
    RemoteFilesController& files = *model->remoteFiles();
    // Support has not begun here, so opening must leave the browser hidden.
    files.openRemoteFileBrowser();
    EXPECT_FALSE(files.showsRemoteFileBrowser());
    // Now support is active but the code has five characters. The request is made directly,
    // without opening the browser, to show that it has a guard of its own: no loading state and no
    // request id may remain.
    enterSupport(*model, QStringLiteral("12345"));
    files.requestRemoteDirectory(QStringLiteral("/"));
    EXPECT_FALSE(files.isLoadingRemoteBrowser());
    EXPECT_TRUE(files.remoteBrowserRequestId().isEmpty());

    // The sixth character is the one thing that was lacking. The error is planted so that the
    // check below can tell that opening clears it.
    SessionTestSeam::setSessionCode(*model, QStringLiteral("123456"));
    RemoteFilesTestSeam::setRemoteBrowserError(files, QStringLiteral("old error"));
    files.openRemoteFileBrowser();
    EXPECT_TRUE(files.showsRemoteFileBrowser());
    EXPECT_TRUE(files.isLoadingRemoteBrowser());
    EXPECT_TRUE(files.remoteBrowserError().isEmpty());
    // Opening has already made a request, since it is loading under an id. The next request must
    // get a different id, otherwise an answer for the first folder could be taken for the second.
    const QString first = files.remoteBrowserRequestId();
    files.requestRemoteDirectory(QStringLiteral("C:\\"));
    EXPECT_NE(files.remoteBrowserRequestId(), first);

    // No service answers here, so the listing is put in directly. The status must then name the
    // file as "report.pdf", not by its full path.
    RemoteFilesTestSeam::setRemoteBrowserEntries(
        files, { file(QStringLiteral("report.pdf"), QStringLiteral("C:\\report.pdf"), 1024) });
    files.downloadRemoteFile(QStringLiteral("C:\\report.pdf"));
    EXPECT_EQ(files.remoteBrowserStatus(),
        model->localizedFormat(QStringLiteral("file.receive_requested"), { QStringLiteral("report.pdf") }));
    files.closeRemoteFileBrowser();
    EXPECT_FALSE(files.showsRemoteFileBrowser());
    EXPECT_EQ(files.remoteBrowserEntries().size(), 1) << "closing keeps the listing";
}

// The end of a session closes the browser and forgets the old computer: a listing still on its
// way, or one without an id, finds no request to answer.
TEST_F(RemoteFilesControllerTest, TheEndOfASessionForgetsTheOldComputersListing)
{
    // Both ways of ending run on the same model, so the second pass also starts a new session on
    // what the first one left.
    for (const bool byServer : { false, true }) {
        SCOPED_TRACE(byServer ? "the server's session end" : "the teardown");
        enterSupport(*model);
        RemoteFilesController& files = *model->remoteFiles();
        files.openRemoteFileBrowser();
        // This answer carries the id of the current request, so it is one the controller can take.
        const QString request = files.remoteBrowserRequestId();
        files.handleFileBrowseResponse(listingOf(request, QStringLiteral("C:\\"),
            { file(QStringLiteral("a.txt"), QStringLiteral("C:\\a.txt"), 5) }));
        // A second request is left unanswered, and an error and a download status are added. With
        // the listing already there, the emptiness checked below is the work of the session's end.
        files.requestRemoteDirectory(QStringLiteral("C:\\Users"));
        RemoteFilesTestSeam::setRemoteBrowserError(files, QStringLiteral("stale"));
        files.downloadRemoteFile(QStringLiteral("C:\\a.txt"));
        // The id is saved now because the end of the session clears it, and the late answer below
        // needs it.
        const QString pending = files.remoteBrowserRequestId();
        ASSERT_TRUE(files.showsRemoteFileBrowser());
        ASSERT_TRUE(files.isLoadingRemoteBrowser());

        endTheSession(*model, byServer);
        drainEvents();
        EXPECT_FALSE(files.showsRemoteFileBrowser());
        EXPECT_TRUE(files.remoteBrowserPath().isEmpty());
        EXPECT_TRUE(files.remoteBrowserEntries().isEmpty());
        EXPECT_TRUE(files.remoteBrowserError().isEmpty());
        EXPECT_TRUE(files.remoteBrowserStatus().isEmpty());
        EXPECT_FALSE(files.isLoadingRemoteBrowser());
        EXPECT_TRUE(files.remoteBrowserRequestId().isEmpty());

        files.handleFileBrowseResponse(listingOf(pending, QStringLiteral("C:\\Users"), {}));
        // After the end the stored request id is empty as well. Comparing ids alone would match
        // this answer, so an empty id has to be refused for its own sake.
        files.handleFileBrowseResponse(listingOf(QString(), QStringLiteral("C:\\Windows"), {}));
        EXPECT_TRUE(files.remoteBrowserPath().isEmpty()) << "a late answer of the old session is dropped";
    }
}

} // namespace
} // namespace parlor::test
