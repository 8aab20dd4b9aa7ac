// Files dropped or pasted onto the remote screen as one batch, and the order of a remote listing,
// without a service.
#include "model/ModelTestSupport.h"

#include "connection/LogCapture.h"
#include "connection/NetworkError.h"
#include "model/InputSender.h"
#include "model/RemoteFileOrder.h"
#include "protocol/ChatMessagePayload.h"
#include "protocol/ClipboardPayload.h"
#include "protocol/e2ee/E2eeError.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>

namespace parlor::test
{
namespace
{

// Gives the batch tests real files and folders inside the test world's own folder, as local URLs
// like those a paste or a drop delivers.
class FileBatchModelTest : public GuiModelTest
{
protected:
    // Opening for writing creates an empty file, or empties one of the same name, and the QFile
    // closes it on return. The check is an EXPECT because an ASSERT cannot be used in a function
    // that returns a value.
    QUrl file(const QString& name)
    {
        QFile out(QDir(world.folder()).filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        return QUrl::fromLocalFile(out.fileName());
    }
    // mkpath also succeeds when the folder exists, so a test may ask for the same name twice.
    QUrl directory(const QString& name)
    {
        QDir(world.folder()).mkpath(name);
        return QUrl::fromLocalFile(QDir(world.folder()).filePath(name));
    }
};

TEST_F(FileBatchModelTest, BatchIsLoggedAndTheTransferFailureShown)
{
    enterSupport(*model);
    // A card at half progress and without a failure is planted first. The checks at the end then
    // show that the failure reached the card instead of leaving it at its progress.
    FileTransferTestSeam::setFileTransferPresentation(
        *model->fileTransfer(), FileTransferPresentation { QStringLiteral("a.txt"), 0.5, false });
    LogCapture log;
    model->fileTransfer()->sendPastedFiles({ file(QStringLiteral("a.txt")), file(QStringLiteral("b.txt")) });
    // The engine hashes on the thread pool before its offer finds no connection to carry it.
    ASSERT_TRUE(waitUntil([&] {
        // The wait looks at the last line, because send_begin is logged first and would otherwise
        // end the wait too early.
        const QStringList lines = log.messages(QStringLiteral("FILE"));
        return !lines.isEmpty() && lines.last().startsWith(QStringLiteral("send_failed"));
    })) << "the send did not fail";
    const QStringList lines = log.messages(QStringLiteral("FILE"));
    // Two files make one batch with one id of 32 lowercase hex digits. The id is captured so that
    // the failure line can be required to carry the same one.
    const QRegularExpression begin(
        QStringLiteral("^send_begin source=paste files=2 batch=([0-9a-f]{32}) target=foreground$"));
    const QRegularExpressionMatch started = begin.match(lines.first());
    ASSERT_TRUE(started.hasMatch()) << lines.first().toStdString();
    const QString batchId = started.captured(1);
    const QString failed
        = QStringLiteral("send_failed source=paste batch=") + batchId + QStringLiteral(" error=");
    ASSERT_TRUE(lines.last().startsWith(failed)) << lines.last().toStdString();
    // The log keeps the error's own words; the status line says its kind in the program's words.
    EXPECT_TRUE(lines.last().mid(failed.size()).contains(QStringLiteral("session connection")))
        << lines.last().toStdString();
    EXPECT_EQ(model->session()->statusText(),
        model->localized(NetworkError(NetworkError::Code::notConnectedToInternet, {}).localizationKey()));
    const auto card = model->fileTransfer()->fileTransferPresentation();
    ASSERT_TRUE(card.has_value()) << "the card went before its failure could be read";
    EXPECT_EQ(card->name, QStringLiteral("a.txt")) << "the item that failed";
    EXPECT_EQ(card->failure, model->session()->statusText()) << "the card says the failure, not progress";

    // A fresh capture, so that its first line belongs to the drop and not to the paste above. A
    // drop is logged with the drop point as its target, where the paste had the foreground.
    LogCapture dropLog;
    model->fileTransfer()->sendDroppedFiles({ file(QStringLiteral("c.txt")) }, 0.5, 0.25);
    drainEvents();
    EXPECT_TRUE(
        dropLog.messages(QStringLiteral("FILE")).first().endsWith(QStringLiteral(" target=drop_point")));
}

TEST_F(FileBatchModelTest, FoldersAreSentOnlyAfterTheQuestion)
{
    enterSupport(*model);
    LogCapture log;
    // One folder in the batch holds back all of it: the plain file x.txt is not sent ahead of the
    // answer either, as the empty log after the cancel shows.
    model->fileTransfer()->sendPastedFiles(
        { directory(QStringLiteral("Reports")), file(QStringLiteral("x.txt")) });
    drainEvents();
    ASSERT_TRUE(model->alerts()->isShowing());
    EXPECT_EQ(model->alerts()->currentAlert()->style, QStringLiteral("warning"));
    model->alerts()->answer(1); // cancel
    drainEvents();
    EXPECT_TRUE(log.messages(QStringLiteral("FILE")).isEmpty()) << "cancel sends and logs nothing";

    // The same folder is offered again and this time confirmed. It counts as one item, hence
    // files=1. The events run before the answer so that the question is up when it is answered.
    model->fileTransfer()->sendPastedFiles({ directory(QStringLiteral("Reports")) });
    drainEvents();
    model->alerts()->answer(0); // send all
    drainEvents();
    // Stops the test here if nothing was logged, since first() must not be called on an empty
    // list.
    ASSERT_FALSE(log.messages(QStringLiteral("FILE")).isEmpty());
    EXPECT_TRUE(log.messages(QStringLiteral("FILE"))
                    .first()
                    .startsWith(QStringLiteral("send_begin source=paste files=1")));
}

TEST_F(FileBatchModelTest, NothingHappensWithoutSupportFilesOrCode)
{
    // Each call lacks one condition: first support, then the sixth character of the code, then the
    // files themselves. One capture spans the three, so a line from any of them fails the check at
    // the end.
    LogCapture log;
    model->fileTransfer()->sendPastedFiles({ file(QStringLiteral("a.txt")) });
    enterSupport(*model, QStringLiteral("12345"));
    model->fileTransfer()->sendPastedFiles({ file(QStringLiteral("a.txt")) });
    enterSupport(*model);
    model->fileTransfer()->sendPastedFiles({});
    drainEvents();
    EXPECT_TRUE(log.messages(QStringLiteral("FILE")).isEmpty());
    EXPECT_FALSE(model->alerts()->isShowing());
}

// --- dialogs, folders, prompt ---------------------------------------------------------------------

// --- listing order --------------------------------------------------------------------------------

TEST(ListingOrder, FoldersFirstThenNamesAsTheFileManagerOrdersThem)
{
    // Sets just the name, the path and the folder flag; the other fields keep their defaults.
    const auto entry = [](const char* name, bool folder) {
        RemoteFileEntryPayload e;
        e.name = QString::fromLatin1(name);
        e.fullPath = QStringLiteral("C:\\") + e.name;
        e.isDirectory = folder;
        return e;
    };
    // Z leads as the only folder, although its name would come last. Digits compare as numbers, so
    // 9 comes before 10, where a comparison by character would put b10 first. Case is ignored, so
    // b9.txt and B9.txt are equal and stay in the order given here.
    const QList<RemoteFileEntryPayload> sorted = sortedRemoteEntries({ entry("b10.txt", false),
        entry("b9.txt", false), entry("Z", true), entry("a", false), entry("B9.txt", false) });
    QStringList names;
    for (const auto& e : sorted)
        names.append(e.name);
    EXPECT_EQ(names, (QStringList { "Z", "a", "b9.txt", "B9.txt", "b10.txt" }))
        << "equal names keep their order";
}

} // namespace
} // namespace parlor::test
