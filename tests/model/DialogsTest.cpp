// The model's dialogs without a service: the recording notice, the received-files folder, the
// takeover question and the session-code prompt.
#include "model/ModelTestSupport.h"

#include "connection/LogCapture.h"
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

using SessionCodePromptTest = GuiModelTest;

// Builds a model whose file manager is a recorder: paths to be shown end up in a list instead of
// opening a window. The tests then answer alerts by button index and compare that list, the log or
// the status line.
class DialogsTest : public GuiModelTest
{
protected:
    // The services are changed before the model is constructed from them. The base class's SetUp
    // is not called, so this function alone sets the model up.
    void SetUp() override
    {
        ViewerModelServices services = world.services(&clock);
        // The path is recorded even when showing it then fails. The flag is read at each call, so
        // a test may set it after SetUp has run.
        services.revealInFileManager = [this](const QString& path, std::function<void()> couldNotShow) {
            revealed.append(path);
            if (nothingShowsFolders)
                couldNotShow();
        };
        // Keeps the received files inside the test world's folder, away from the user's own
        // downloads.
        services.downloadsFolder = QDir(world.folder()).filePath(QStringLiteral("Downloads"));
        model = std::make_unique<ViewerModel>(services);
    }
    // Paths in the order of the requests, with repeats kept, so the tests can count requests as
    // well as compare them.
    QStringList revealed;
    bool nothingShowsFolders = false;
};

TEST_F(DialogsTest, RecordingNoticeShowsTheFileOnlyOnTheFirstButton)
{
    // The path is only a name; the test creates no such file.
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/tmp/Parlorvine/20240501_102030.mp4"));
    // -1 matches neither of the two buttons and must count as a refusal, like 1.
    for (const int button : { 0, 1, -1 }) {
        // A fresh capture for each button, so the exact comparison below sees one closing line and
        // not those of earlier rounds.
        LogCapture log;
        model->recording()->showRecordingSavedAlert(url);
        ASSERT_TRUE(model->alerts()->isShowing());
        EXPECT_EQ(model->alerts()->currentAlert()->informativeText, url.toLocalFile());
        EXPECT_EQ(model->alerts()->currentAlert()->buttons.size(), 2);
        model->alerts()->answer(button);
        drainEvents();
        EXPECT_EQ(log.messages(QStringLiteral("RECORDING")),
            QStringList { QStringLiteral("completion_window_closed openFolder=")
                + (button == 0 ? QStringLiteral("true") : QStringLiteral("false")) });
    }
    // Checked after all three rounds: button 0 added the single entry, while 1 and -1 added none.
    EXPECT_EQ(revealed, QStringList { url.toLocalFile() });
}

TEST_F(DialogsTest, ReceivedFilesFolderIsMadeOnceAndShownEachTime)
{
    const QString folder = QDir(world.folder()).filePath(QStringLiteral("Downloads/Parlorvine"));
    EXPECT_EQ(model->fileTransfer()->receivedFilesFolder(), folder);
    model->fileTransfer()->openReceivedFilesFolder();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    model->fileTransfer()->openReceivedFilesFolder();
    // The second call finds the folder already there and must still ask for it to be shown, hence
    // the same path twice.
    EXPECT_EQ(revealed, (QStringList { folder, folder }));
}

TEST_F(DialogsTest, AFolderNothingCanShowIsSaidInTheStatusLine)
{
    nothingShowsFolders = true;
    const QString received = QDir(world.folder()).filePath(QStringLiteral("Downloads/Parlorvine"));
    model->fileTransfer()->openReceivedFilesFolder();
    EXPECT_EQ(model->session()->statusText(),
        model->localizedFormat(QStringLiteral("folder.open_failed"), { received }));

    // The failure names the folder that holds the recording, not the file: /tmp/Parlorvine for the
    // path below. This differs from the first message, so a status line left over from above would
    // not pass.
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/tmp/Parlorvine/20240501_102030.mp4"));
    model->recording()->showRecordingSavedAlert(url);
    model->alerts()->answer(0);
    drainEvents();
    EXPECT_EQ(model->session()->statusText(),
        model->localizedFormat(QStringLiteral("folder.open_failed"), { QStringLiteral("/tmp/Parlorvine") }));
}

TEST_F(DialogsTest, TakeoverQuestionIsTrueOnlyForTheSecondButton)
{
    for (const int button : { 0, 1 }) {
        // The task stays pending until the alert is answered, so it is kept here and awaited only
        // after the answer; awaiting it first would never finish.
        QCoro::Task<bool> asked = model->signIn()->confirmReplacingExistingLogin(QStringLiteral("Office-PC"));
        drainEvents();
        ASSERT_TRUE(model->alerts()->isShowing());
        EXPECT_TRUE(model->alerts()->currentAlert()->informativeText.contains(QStringLiteral("Office-PC")));
        model->alerts()->answer(button);
        EXPECT_EQ(await(std::move(asked)), button == 1);
    }
}

TEST_F(SessionCodePromptTest, SessionCodePromptKeepsOnlyAsciiDigits)
{
    SignInTestSeam::setIsAuthenticated(*model, true);
    const struct {
        QString field;
        QString joined; // empty: refused
    } cases[] = {
        { QStringLiteral("12-34-56"), QStringLiteral("123456") },
        { QStringLiteral("1234567"), QStringLiteral("123456") },
        { QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666"), QString() }, // Arabic-Indic digits
        { QStringLiteral("\u00bd12345"), QString() }, // ½ and five digits
        { QStringLiteral("\u216b 123 456"), QStringLiteral("123456") }, // Ⅻ is no digit
        { QStringLiteral("\uff11\uff12\uff13456"), QString() }, // full-width digits
    };
    // The digits left after filtering decide: "12-34-56" gives 123456 and "1234567" is cut to its
    // first six, while the half sign leaves five digits and the full-width case only 456, both too
    // few.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        // The error flag and the code are cleared for each case, since the previous one leaves its
        // own result in them.
        model->alerts()->setShowsError(false);
        SessionTestSeam::setSessionCode(*model, QString());
        model->promptForSessionCode();
        model->alerts()->answer(0, c.field);
        drainEvents();
        EXPECT_EQ(model->session()->sessionCode(), c.joined);
        EXPECT_EQ(model->alerts()->showsError(), c.joined.isEmpty());
        // An accepted code starts a join that outlasts the answer, so it has to end before the
        // next case opens its prompt.
        EXPECT_TRUE(waitUntil([&] { return !model->isBusy(); })) << "the model stays busy after the join";
    }
}

} // namespace
} // namespace parlor::test
