/*
 * Builds file batches, runs them against recording routes and checks which steps were sent and in
 * what order. One list holds the steps of all three routes, so a step's index shows its place in
 * the whole batch. The fixture creates real files and folders in a temporary directory, because
 * the checks tell a folder from a file by what exists on disk. The later tests call the naming and
 * folder question helpers directly, without running a batch.
 */
#include "model/FileBatch.h"

#include "TestSettings.h"
#include "connection/AsyncTestSupport.h"
#include "core/ParlorError.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace parlor::test
{
namespace
{

// The failure a task ended with, empty when it succeeded. (QCoro::waitFor does not return for a
// task that ends by throwing.)
QCoro::Task<QString> failureOf(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        // For a `ParlorError` this is the message, not the code: the failure test below gets
        // "refused by the test", not "file.send_failed".
        co_return QString::fromUtf8(error.what());
    }
    // Empty stands for success, so an exception whose text is empty would look the same as no
    // exception.
    co_return QString();
}

bool isNewId(const QString& id)
{
    // Lower-case hex without separators: a UUID written with hyphens has 36 characters and does
    // not match.
    return QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch();
}

// Records what a batch sends, in order; `failAt` makes that step (0-based, over all steps) throw.
struct RecordedRoutes {
    // One flat record serves all three routes. Fields that a route does not fill keep their
    // defaults, so check the kind of step before dereferencing `clipboard` or `input`.
    struct Step {
        QString what; // "clipboard", "input" or "files"
        std::optional<ClipboardPayload> clipboard;
        std::optional<InputPayload> input;
        QList<QUrl> urls;
        bool clipboardDirection = false;
        std::optional<QString> batchId;
        // Stays empty for "files" steps, since that route is not given a session code.
        QString sessionCode;
    };
    QList<Step> steps;
    // With -1 no step fails, because the index compared with it is at least 0 once a step is
    // appended.
    int failAt = -1;

    void record(Step step)
    {
        // Appended before the check, so the refused step is in the list too: `failAt` = 1 leaves
        // two steps.
        steps.append(std::move(step));
        if (steps.size() - 1 == failAt)
            throw ParlorError(QStringLiteral("file.send_failed"), QStringLiteral("refused by the test"));
    }

    // The lambdas keep a pointer to this object, so it must outlive the batch that uses the
    // routes.
    FileBatchRoutes routes()
    {
        return { [this](ClipboardPayload payload, QString code) -> QCoro::Task<void> {
                    record({ QStringLiteral("clipboard"), payload, {}, {}, false, {}, code });
                    // Makes the lambda a coroutine: a throw from `record` is then kept in the task
                    // and reaches the batch where it awaits the step.
                    co_return;
                },
            [this](InputPayload input, QString code) -> QCoro::Task<void> {
                record({ QStringLiteral("input"), {}, input, {}, false, {}, code });
                co_return;
            },
            [this](QList<QUrl> urls, bool clipboard, std::optional<QString> batchId) -> QCoro::Task<void> {
                record({ QStringLiteral("files"), {}, {}, urls, clipboard, batchId, {} });
                co_return;
            } };
    }
};

class FileBatchTest : public ::testing::Test
{
protected:
    // The folder question is compared word for word in English, so the language is fixed before
    // each test.
    void SetUp() override { setViewerLanguage(QStringLiteral("en")); }

    QUrl file(const QString& name)
    {
        const QString path = folder.filePath(name);
        QFile out(path);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("content");
        return QUrl::fromLocalFile(path);
    }
    QUrl directory(const QString& name)
    {
        EXPECT_TRUE(QDir(folder.path()).mkpath(name));
        return QUrl::fromLocalFile(folder.filePath(name));
    }

    QTemporaryDir folder;
};

TEST_F(FileBatchTest, PasteAnnouncesTransfersUnderTheBatchAndCommits)
{
    const QList<QUrl> urls { file(QStringLiteral("a.txt")), file(QStringLiteral("b.txt")) };
    const FileBatch batch
        = FileBatch::make(urls, QStringLiteral("paste"), std::nullopt, QStringLiteral("123456"));
    EXPECT_TRUE(isNewId(batch.batchId));
    RecordedRoutes recorded;
    // Returns once the batch has ended, so the list is complete when it is read below.
    await(runFileBatch(batch, recorded.routes()));

    ASSERT_EQ(recorded.steps.size(), 3);
    const ClipboardPayload& announce = *recorded.steps[0].clipboard;
    EXPECT_EQ(announce.action, u"ownership");
    EXPECT_EQ(announce.kind, u"files");
    EXPECT_TRUE(isNewId(announce.changeId));
    // Two separate ids: the change id belongs to this announcement, while the batch id ties
    // announcement, files and commit together.
    EXPECT_NE(announce.changeId, batch.batchId);
    EXPECT_EQ(announce.batchId, batch.batchId);
    EXPECT_EQ(announce.text, std::nullopt);
    EXPECT_EQ(announce.displayName, u"a.txt");
    EXPECT_EQ(announce.itemCount, 2);
    EXPECT_FALSE(announce.containsDirectory);
    EXPECT_EQ(recorded.steps[0].sessionCode, u"123456");

    EXPECT_EQ(recorded.steps[1].what, u"files");
    EXPECT_EQ(recorded.steps[1].urls, urls);
    EXPECT_TRUE(recorded.steps[1].clipboardDirection);
    EXPECT_EQ(recorded.steps[1].batchId, batch.batchId);

    const ClipboardPayload& commit = *recorded.steps[2].clipboard;
    // Compares the whole payload, so a stray field fails too. Unlike the announcement, the commit
    // has an empty change id.
    EXPECT_EQ(commit,
        (ClipboardPayload { QStringLiteral("file_batch_commit"), QStringLiteral("files"), QString(),
            batch.batchId, std::nullopt, QStringLiteral("a.txt"), 2, false }));
}

// A drop takes six steps: three mouse events (0 to 2), the announcement (3), the files (4) and the
// commit (5). A paste has only the last three.
TEST_F(FileBatchTest, DropClicksAtTheDropPointBeforeTheAnnouncement)
{
    const FileBatch batch
        = FileBatch::make({ directory(QStringLiteral("photos")), file(QStringLiteral("c.txt")) },
            QStringLiteral("drop"), QPointF(0.25, 0.75), QStringLiteral("654321"));
    // One folder among the entries is enough; the second entry is a plain file.
    EXPECT_TRUE(batch.containsDirectory);
    RecordedRoutes recorded;
    await(runFileBatch(batch, recorded.routes()));
    ASSERT_EQ(recorded.steps.size(), 6);
    const char* types[] = { "mouse_move", "mouse_down", "mouse_up" };
    for (int i = 0; i < 3; ++i) {
        const InputPayload& input = *recorded.steps[i].input;
        EXPECT_EQ(input.eventType, QLatin1StringView(types[i]));
        EXPECT_EQ(input.x, 0.25);
        EXPECT_EQ(input.y, 0.75);
        // The move carries no button; only the press and the release name the left one.
        EXPECT_EQ(input.button, i == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("left")));
        EXPECT_EQ(input.delta, 0);
        EXPECT_EQ(input.keyCode, 0);
        EXPECT_FALSE(input.alt || input.control || input.shift);
        EXPECT_EQ(recorded.steps[i].sessionCode, u"654321");
    }
    EXPECT_EQ(recorded.steps[3].clipboard->action, u"ownership");
    EXPECT_EQ(recorded.steps[3].clipboard->displayName, u"photos");
    EXPECT_TRUE(recorded.steps[3].clipboard->containsDirectory);
    EXPECT_EQ(recorded.steps[5].clipboard->action, u"file_batch_commit");
}

TEST_F(FileBatchTest, AFailedStepEndsTheBatchWithoutCommit)
{
    const QList<QUrl> urls { file(QStringLiteral("a.txt")) };
    // For a paste these are the announcement, the files and the commit.
    for (const int failAt : { 0, 1, 2 }) {
        RecordedRoutes recorded;
        recorded.failAt = failAt;
        EXPECT_EQ(await(failureOf(runFileBatch(
                      FileBatch::make(urls, QStringLiteral("paste"), std::nullopt, QStringLiteral("123456")),
                      recorded.routes()))),
            u"refused by the test");
        EXPECT_EQ(recorded.steps.size(), failAt + 1) << "nothing after the failed step";
        // A "files" step has no clipboard payload, so that is tested before the action is read.
        const bool committed = recorded.steps.last().clipboard
            && recorded.steps.last().clipboard->action == u"file_batch_commit";
        EXPECT_EQ(committed, failAt == 2) << "only a failing commit itself was a commit";
    }
}

TEST_F(FileBatchTest, DisplayNameIsTheFirstEntryEvenWhenItDoesNotExist)
{
    // The first entry is never created, so `containsDirectory` can only come from the second one.
    const FileBatch batch
        = FileBatch::make({ QUrl::fromLocalFile(folder.filePath(QStringLiteral("gone.bin"))),
                              directory(QStringLiteral("kept")) },
            QStringLiteral("paste"), std::nullopt, QStringLiteral("123456"));
    EXPECT_EQ(batch.displayName, u"gone.bin");
    EXPECT_TRUE(batch.containsDirectory);
    // A trailing slash does not give an empty name, and the root, which has no last component, is
    // shown as "/".
    EXPECT_EQ(lastPathComponent(QUrl::fromLocalFile(QStringLiteral("/a/b/"))), u"b");
    EXPECT_EQ(lastPathComponent(QUrl::fromLocalFile(QStringLiteral("/"))), u"/");
}

TEST_F(FileBatchTest, FolderQuestionNamesUpToThreeFolders)
{
    // Without a folder there is no question at all, just an empty optional.
    EXPECT_FALSE(folderSendConfirmation({ file(QStringLiteral("only.txt")) }));

    const std::optional<ModelAlert> one
        = folderSendConfirmation({ file(QStringLiteral("x.txt")), directory(QStringLiteral("Reports")) });
    ASSERT_TRUE(one);
    EXPECT_EQ(one->style, u"warning");
    // `x.txt` is neither counted nor named: two entries, but one folder.
    EXPECT_EQ(one->messageText, u"Send 1 folder?");
    EXPECT_TRUE(one->informativeText.startsWith(u"Reports\n\n")) << one->informativeText.toStdString();
    EXPECT_EQ(one->buttons, (QStringList { QStringLiteral("Send All"), QStringLiteral("Cancel") }));

    QList<QUrl> five;
    for (const char* name : { "f1", "f2", "f3", "f4", "f5" })
        five.append(directory(QString::fromLatin1(name)));
    const std::optional<ModelAlert> many = folderSendConfirmation(five);
    ASSERT_TRUE(many);
    // Five folders: the first three are named in the order given, and 5 - 3 = 2 are left for "and
    // 2 more".
    EXPECT_EQ(many->messageText, u"Send all 5 folders?");
    EXPECT_TRUE(many->informativeText.startsWith(u"f1, f2, f3 and 2 more\n\n"))
        << many->informativeText.toStdString();
}

TEST_F(FileBatchTest, FolderNamesAreShownComposed)
{
    // "é" written as e + combining acute, as some file systems store it.
    const QString decomposed = QStringLiteral("cafe\u0301");
    // The folder name ends in two code units, e and U+0301, while the expected text has the single
    // U+00E9. Qt compares code units, so this passes only if the name is composed before it is
    // shown.
    const std::optional<ModelAlert> alert = folderSendConfirmation({ directory(decomposed) });
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->informativeText.startsWith(QStringLiteral("caf\u00e9\n")))
        << alert->informativeText.toStdString();
}

} // namespace
} // namespace parlor::test
