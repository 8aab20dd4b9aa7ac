// The remote file browser against the test peer: walking its folders with the sheet's buttons,
// loading over error over list, a folder asked for only after the question, remote names shown
// as plain text, Escape and the end of the session closing it.
#include "SheetFixture.h"

#include "protocol/ParlorMessageCoding.h"
#include "support/ProcessCost.h"
#include "ui/SheetFormats.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QQmlComponent>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ParlorvineUiPlugin)

using namespace parlor;
using namespace parlor::test;

namespace
{

class RemoteFileBrowserTest : public SheetFixture
{
protected:
    QQuickWindow* openBrowser()
    {
        model->remoteFiles()->openRemoteFileBrowser();
        settle();
        QQuickWindow* browser = sheetWindow("remoteFileBrowser");
        EXPECT_TRUE(browser && browser->isVisible()) << "the browser did not open";
        return browser;
    }

    // Signs in, opens the browser and waits for its top level; none after a failure.
    QQuickWindow* openBrowserOnItsTopLevel()
    {
        signInToSupport();
        if (testing::Test::HasFatalFailure())
            return nullptr;
        QQuickWindow* browser = openBrowser();
        if (!browser)
            return nullptr;
        if (!waitUntil([&] {
                settle();
                return !rows(*browser).isEmpty();
            })) {
            ADD_FAILURE() << "the top level was not listed";
            return nullptr;
        }
        return browser;
    }

    QList<QQuickItem*> rows(QQuickWindow& browser) const
    {
        QList<QQuickItem*> shown;
        for (QQuickItem* row : named(browser.contentItem(), QStringLiteral("remoteFileRow"))) {
            if (row->isVisible())
                shown << row;
        }
        std::sort(shown.begin(), shown.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        return shown;
    }
    QStringList rowNames(QQuickWindow& browser) const
    {
        QStringList names;
        for (QQuickItem* row : rows(browser))
            names << first(row, "remoteFileName")->property("text").toString();
        return names;
    }
    QQuickItem* row(QQuickWindow& browser, const QString& name) const
    {
        for (QQuickItem* item : rows(browser)) {
            if (first(item, "remoteFileName")->property("text").toString() == name)
                return item;
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        return nullptr;
    }
    QString shownPath(QQuickWindow& browser) const
    {
        return first(browser.contentItem(), "browserPath")->property("text").toString();
    }
    bool waitListing(QQuickWindow& browser, const QString& path)
    {
        return waitUntil([&] {
            settle();
            return !model->remoteFiles()->isLoadingRemoteBrowser()
                && model->remoteFiles()->remoteBrowserPath() == path && !rows(browser).isEmpty();
        });
    }
    QJsonObject downloadRequest(const QString& path, qint64 since)
    {
        return peer().waitEvent(QStringLiteral("viewer_message"),
            { { "type", "file_download_request" },
                { "message", QJsonObject { { "fileBrowser", QJsonObject { { "path", path } } } } } },
            since);
    }
};

TEST_F(RemoteFileBrowserTest, WalksThePeersFoldersAndAsksForAFolderOnlyAfterTheQuestion)
{
    const QString markupName = imageMarkup() + QStringLiteral(".txt");
    configure({ { "extra_file_name", markupName } });
    const qint64 start = peer().lastSeq();
    signInToSupport();
    QQuickWindow* browser = openBrowser();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->transientParent(), &window);
    EXPECT_EQ(browser->modality(), Qt::WindowModal);
    EXPECT_EQ(browser->size(), QSize(760, 560));

    // The top level: the drives; no parent, the path's placeholder.
    ASSERT_TRUE(waitListing(*browser, QString()) || waitUntil([&] { return !rows(*browser).isEmpty(); }));
    EXPECT_EQ(
        rowNames(*browser), (QStringList { QStringLiteral("Data (D:)"), QStringLiteral("Local Disk (C:)") }));
    EXPECT_FALSE(first(browser->contentItem(), "browserParentButton")->isEnabled());
    EXPECT_EQ(shownPath(*browser), L("legacy.3598f336da809562"));
    EXPECT_EQ(first(browser->contentItem(), "browserStatus")->property("text").toString(),
        L("legacy.ad4d5cbd81ee33f0"));

    // A folder's open button lists it: folders first, then files with their sizes; the
    // markup of a remote name stays text.
    clickIn(*browser, first(row(*browser, QStringLiteral("Local Disk (C:)")), "remoteFileOpenButton"));
    ASSERT_TRUE(waitListing(*browser, QStringLiteral("C:\\")));
    EXPECT_EQ(rowNames(*browser),
        (QStringList { QStringLiteral("Program Files"), QStringLiteral("Users"), QStringLiteral("Windows"),
            markupName, QStringLiteral("install.log") }));
    EXPECT_EQ(shownPath(*browser), QStringLiteral("C:\\"));
    QQuickItem* logRow = row(*browser, QStringLiteral("install.log"));
    EXPECT_EQ(first(logRow, "remoteFileSize")->property("text").toString(),
        SheetFormats::dataSize(18342, root->property("language").toString()));
    EXPECT_FALSE(first(logRow, "remoteFileOpenButton")->isVisible()) << "a file has only its download";
    QQuickItem* usersRow = row(*browser, QStringLiteral("Users"));
    EXPECT_TRUE(first(usersRow, "remoteFileOpenButton")->isVisible());
    EXPECT_FALSE(first(usersRow, "remoteFileSize")->isVisible()) << "a folder shows no size";
    QQuickItem* markupText = first(row(*browser, markupName), "remoteFileName");
    EXPECT_EQ(markupText->property("textFormat").toInt(), int(Qt::PlainText));

    // A folder's download asks first: nothing goes out until the viewer confirms.
    qint64 since = peer().lastSeq();
    clickIn(*browser, first(usersRow, "remoteFileDownloadButton"));
    auto* question = root->findChild<QObject*>(QStringLiteral("folderDownloadConfirmation"));
    ASSERT_TRUE(question);
    ASSERT_TRUE(waitUntil([&] { return question->property("opened").toBool(); }));
    EXPECT_EQ(root->property("pendingRemoteFolderDownload").toMap().value("fullPath").toString(),
        QStringLiteral("C:\\Users"));
    auto* questionItem = question->property("contentItem").value<QQuickItem*>();
    clickIn(*browser, buttonWithText(questionItem, L("legacy.61a9de83590f666c")));
    ASSERT_TRUE(waitUntil([&] { return !question->property("visible").toBool(); }));
    EXPECT_FALSE(root->property("pendingRemoteFolderDownload").isValid());
    ASSERT_TRUE(peer().sync());
    EXPECT_TRUE(peer()
                    .events(QStringLiteral("viewer_message"), { { "type", "file_download_request" } }, since)
                    .isEmpty())
        << "a cancelled folder was asked for";

    clickIn(*browser, first(row(*browser, QStringLiteral("Users")), "remoteFileDownloadButton"));
    ASSERT_TRUE(waitUntil([&] { return question->property("opened").toBool(); }));
    clickIn(*browser, buttonWithText(questionItem, L("legacy.a00d394512ff4d7b")));
    EXPECT_FALSE(downloadRequest(QStringLiteral("C:\\Users"), since).isEmpty());
    EXPECT_FALSE(root->property("pendingRemoteFolderDownload").isValid());

    // A file goes at once, and the footer says so.
    since = peer().lastSeq();
    clickIn(*browser, first(row(*browser, QStringLiteral("install.log")), "remoteFileDownloadButton"));
    EXPECT_FALSE(downloadRequest(QStringLiteral("C:\\install.log"), since).isEmpty());
    EXPECT_EQ(first(browser->contentItem(), "browserStatus")->property("text").toString(),
        model->remoteFiles()->remoteBrowserStatus());
    // The peer sends it; it lands in the received-files folder before the test goes on.
    EXPECT_TRUE(waitUntil([&] {
        return QFileInfo::exists(
                   QDir(model->fileTransfer()->receivedFilesFolder()).filePath(QStringLiteral("install.log")))
            && !model->fileTransfer()->fileTransferPresentation();
    })) << "install.log did not arrive";

    // Down one folder and up again with the parent button.
    clickIn(*browser, first(row(*browser, QStringLiteral("Users")), "remoteFileOpenButton"));
    ASSERT_TRUE(waitListing(*browser, QStringLiteral("C:\\Users")));
    clickIn(*browser, first(browser->contentItem(), "browserParentButton"));
    ASSERT_TRUE(waitListing(*browser, QStringLiteral("C:\\")));

    // An error replaces the list; loading covers the error until the next answer.
    QQuickItem* content = first(browser->contentItem(), "browserContent");
    model->remoteFiles()->requestRemoteDirectory(QStringLiteral("C:\\Nowhere"));
    ASSERT_TRUE(waitUntil([&] { return !model->remoteFiles()->remoteBrowserError().isEmpty(); }));
    settle();
    EXPECT_EQ(content->property("shows").toString(), QStringLiteral("error"));
    EXPECT_TRUE(first(content, "browserError")->isVisible());
    EXPECT_FALSE(first(content, "browserList")->isVisible());
    EXPECT_EQ(first(content, "browserErrorText")->property("text").toString(),
        QStringLiteral("The folder does not exist."));
    clickIn(*browser, first(browser->contentItem(), "browserRootButton"));
    EXPECT_TRUE(first(content, "browserLoading")->isVisible());
    EXPECT_FALSE(first(content, "browserError")->isVisible());
    ASSERT_TRUE(waitListing(*browser, QString()));
    EXPECT_TRUE(first(content, "browserList")->isVisible());

    // The peer saw no request for the image the remote name named; the same markup as rich
    // text would have fetched it, which shows the probe listens.
    ASSERT_TRUE(peer().sync());
    EXPECT_TRUE(imageRequests(start).isEmpty()) << "a remote name's markup was loaded";
    QQmlComponent rich(&engine);
    rich.setData("import QtQuick\nText { textFormat: Text.RichText }", QUrl());
    std::unique_ptr<QQuickItem> control(qobject_cast<QQuickItem*>(rich.create()));
    ASSERT_TRUE(control);
    control->setParentItem(window.contentItem());
    control->setProperty("text", markupName);
    const bool fetched = waitUntil([&] { return !imageRequests(start).isEmpty(); });
    EXPECT_TRUE(fetched) << "the probe saw no request even for rich text";

    // Escape closes the browser and clears its flag.
    QPointer<QQuickWindow> closing(browser);
    pressEscape(*browser);
    EXPECT_FALSE(model->remoteFiles()->showsRemoteFileBrowser());
    EXPECT_TRUE(!closing || !closing->isVisible());
}

// What became of a file asked for: the footer says why it did not arrive, or that it did, where
// the technician is looking (the browser covers the main window and its status line).
TEST_F(RemoteFileBrowserTest, TheFooterSaysWhatBecameOfEachDownload)
{
    QQuickWindow* browser = openBrowserOnItsTopLevel();
    ASSERT_TRUE(browser);
    clickIn(*browser, first(row(*browser, QStringLiteral("Local Disk (C:)")), "remoteFileOpenButton"));
    ASSERT_TRUE(waitListing(*browser, QStringLiteral("C:\\")));
    const auto footer = [&] {
        settle();
        return first(browser->contentItem(), "browserStatus")->property("text").toString();
    };
    const auto download = [&] {
        clickIn(*browser, first(row(*browser, QStringLiteral("install.log")), "remoteFileDownloadButton"));
    };

    // A file holds the received-files folder's name: the folder cannot be made.
    const QString folder = model->fileTransfer()->receivedFilesFolder();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    download();
    const QString failed = model->localizedFormat(
        QStringLiteral("file.receive_failed"), { QStringLiteral("install.log"), L("file.save_failed") });
    EXPECT_TRUE(waitUntil([&] { return footer() == failed; })) << footer().toStdString();

    ASSERT_TRUE(QFile::remove(folder));
    download();
    const QString received
        = model->localizedFormat(QStringLiteral("file.receive_done"), { QStringLiteral("install.log") });
    EXPECT_TRUE(waitUntil([&] { return footer() == received; })) << footer().toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("install.log"))));
}

// A letter under 300,000 combining marks is one character; laid out whole it took seconds of the
// main thread at every layout. The browser shows the letter and its first 31 marks wherever the
// agent's words appear (the path, the reason a folder cannot be listed, an entry's name, the
// folder question) and asks again by the paths as the agent gave them.
TEST_F(RemoteFileBrowserTest, ALetterUnderHundredsOfThousandsOfMarksLaysOutAtOnce)
{
    const QString hostile = QStringLiteral("a") + QString(300'000, QChar(0x0301));
    const QString shown = QStringLiteral("a") + QString(31, QChar(0x0301));
    const QString folderPath = QStringLiteral("C:\\") + hostile;
    QQuickWindow* browser = openBrowserOnItsTopLevel();
    ASSERT_TRUE(browser);
    // Later answers to the request the peer answered are taken as well.
    const auto answer = [&](std::optional<QString> error, QList<RemoteFileEntryPayload> entries) {
        ParlorMessage listing;
        listing.type = QStringLiteral("file_browse_response");
        listing.fileBrowser = FileBrowserPayload { model->remoteFiles()->remoteBrowserRequestId(), folderPath,
            std::move(error), std::move(entries) };
        const double started = threadCpuSeconds();
        model->handleSessionMessage(listing);
        settle();
        browser->grabWindow();
        return threadCpuSeconds() - started;
    };
    const auto text = [&](QQuickItem* item) { return item->property("text").toString(); };

    const double refusalSeconds = answer(hostile, {});
    RecordProperty("refusalMainThreadSeconds", std::to_string(refusalSeconds));
    EXPECT_LT(refusalSeconds, 1.0) << "seconds of the main thread to show the refusal";
    EXPECT_TRUE(text(first(browser->contentItem(), "browserErrorText")) == shown);
    EXPECT_TRUE(text(first(browser->contentItem(), "browserPath")) == QStringLiteral("C:\\") + shown);

    const double listingSeconds = answer(std::nullopt,
        { RemoteFileEntryPayload { hostile, folderPath + QStringLiteral("\\") + hostile, {}, true, 0 } });
    RecordProperty("listingMainThreadSeconds", std::to_string(listingSeconds));
    // A listing's row made and the window drawn cost about a quarter of a second of the sanitizer
    // build's main thread whatever the name (a slower machine takes more); the name laid out whole
    // took more than 8 s there.
    EXPECT_LT(listingSeconds, 2.0) << "seconds of the main thread to show the listing";
    ASSERT_EQ(rows(*browser).size(), 1);
    EXPECT_EQ(rowNames(*browser).first().size(), shown.size());
    EXPECT_TRUE(rowNames(*browser) == QStringList { shown });

    clickIn(*browser, first(rows(*browser).first(), "remoteFileDownloadButton"));
    auto* question = root->findChild<QObject*>(QStringLiteral("folderDownloadConfirmation"));
    ASSERT_TRUE(question);
    ASSERT_TRUE(waitUntil([&] { return question->property("opened").toBool(); }));
    EXPECT_TRUE(question->property("message").toString()
        == model->localizedFormat(QStringLiteral("file.receive_folder_prompt"), { shown }));
    const qint64 since = peer().lastSeq();
    clickIn(*browser,
        buttonWithText(question->property("contentItem").value<QQuickItem*>(), L("legacy.a00d394512ff4d7b")));
    EXPECT_FALSE(downloadRequest(folderPath + QStringLiteral("\\") + hostile, since).isEmpty());
}

// A folder of a hundred thousand entries, the most a listing carries: its rows are made only for
// what the list shows, and the names are ordered without a string made per character compared.
// Taking the decoded message costs the sanitizer build's main thread about two seconds and some
// 25 MiB; a row made for every entry and the old order took many times that.
TEST_F(RemoteFileBrowserTest, AHundredThousandEntriesAreListedWithoutARowEach)
{
    constexpr int count = 100'000;
    QQuickWindow* browser = openBrowserOnItsTopLevel();
    ASSERT_TRUE(browser);
    const QString folder = QStringLiteral("C:\\Cache");
    ParlorMessage listing;
    listing.type = QStringLiteral("file_browse_response");
    listing.fileBrowser = FileBrowserPayload();
    listing.fileBrowser->requestId = model->remoteFiles()->remoteBrowserRequestId();
    listing.fileBrowser->path = folder;
    // Names that share a long start, in reverse order and of both cases: every comparison reads
    // on to the number.
    for (int i = count; i > 0; --i) {
        const QString name = QStringLiteral("%1cached-thumbnail-%2.png")
                                 .arg(i % 2 ? QStringLiteral("A") : QStringLiteral("a"))
                                 .arg(i);
        listing.fileBrowser->entries.append(
            RemoteFileEntryPayload { name, folder + u'\\' + name, QStringLiteral("file"), false, i });
    }
    // As the connection hands it over.
    const std::optional<QByteArray> text = encodeParlorMessage(listing);
    ASSERT_TRUE(text);
    listing = ParlorMessage();
    std::optional<ParlorMessage> received = decodeParlorMessage(*text);
    ASSERT_TRUE(received);

    double mainThreadSeconds = 0;
    const ProcessCost cost = measureCost([&] {
        const double started = threadCpuSeconds();
        model->handleSessionMessage(*received);
        received.reset();
        settle();
        browser->grabWindow();
        mainThreadSeconds = threadCpuSeconds() - started;
    });
    RecordProperty("mainThreadSeconds", std::to_string(mainThreadSeconds));
    RecordProperty("peakRiseMiB", std::to_string(cost.peakRiseMiB));
    EXPECT_LT(mainThreadSeconds, 8.0) << "seconds of the main thread to take the listing";
    EXPECT_LT(cost.peakRiseMiB, 100.0) << "MiB the listing added at its peak";
    ASSERT_EQ(model->remoteFiles()->remoteBrowserEntries().size(), count);
    EXPECT_LT(rows(*browser).size(), 100) << "rows made for entries nobody sees";
    EXPECT_EQ(rowNames(*browser).mid(0, 3),
        (QStringList { QStringLiteral("Acached-thumbnail-1.png"), QStringLiteral("acached-thumbnail-2.png"),
            QStringLiteral("Acached-thumbnail-3.png") }));
}

TEST_F(RemoteFileBrowserTest, TheEndOfTheSessionClosesTheBrowser)
{
    signInToSupport();
    QQuickWindow* browser = openBrowser();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(waitUntil([&] { return !model->remoteFiles()->remoteBrowserEntries().isEmpty(); }));
    QPointer<QQuickWindow> closing(browser);
    await(model->endSessionTask(true));
    settle();
    EXPECT_TRUE(!closing || !closing->isVisible());
    EXPECT_TRUE(model->remoteFiles()->remoteBrowserEntries().isEmpty());
}

} // namespace
