// The program's main window (Main.qml) offscreen, over a model and the update's user driver: its
// close button, the update-found and failure alerts and the progress panel, pressed as a user
// presses them.
#include "ParlorvineUpdateUserDriver.h"
#include "connection/PeerFixture.h"
#include "core/ManualClock.h"
#include "model/ModelTestSupport.h"
#include "ui/ContentViewHost.h"
#include "ui/QuickEvents.h"
#include "ui/ReadQmlFiles.h"
#include "ui/SymbolIcons.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <optional>

// Refers to the statically linked plugin by name so that the linker keeps it; Main.qml needs the
// types it registers.
Q_IMPORT_QML_PLUGIN(ParlorvineUiPlugin)

using namespace parlor;
using namespace parlor::test;

namespace
{

// Only the version is filled in; the other fields keep their defaults.
UpdateItem updateTo2()
{
    UpdateItem item;
    item.version = QStringLiteral("2.0.0");
    return item;
}

// Main.qml from the source tree, as the program loads it from its module, over `model`.
class MainWindowHost
{
protected:
    // A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop before they use a null window.
    void showMainWindow(ViewerModel& model)
    {
        prepareScreenEngine(engine);
        QQmlComponent component(
            &engine, QUrl::fromLocalFile(QStringLiteral(PARLORVINE_APP_QML_DIR "/Main.qml")));
        // A component made from a local file is loaded at once, so one that is not ready here has
        // failed, and the error string says why.
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The model is handed over as an initial property so that it is there while the window is
        // created, before its bindings first read it.
        window.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            { { QStringLiteral("viewerModel"), QVariant::fromValue<QObject*>(&model) } })));
        ASSERT_TRUE(window);
        window->resize(800, 560);
        window->requestActivate();
        settle();
        ASSERT_TRUE(window->isVisible());
    }

    // Outside a running event loop processEvents() leaves deferred deletions in the queue, so they
    // are sent separately; otherwise objects released by QML would still be found.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template <typename T = QQuickItem> T* find(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // The shown button of a dialog (a Popup) that reads `text`, among the items its content holds.
    static QQuickItem* dialogButton(QObject* dialog, const QString& text)
    {
        // The search goes through the visual children, level by level, since items made by a
        // layout or repeater need not be QObject children of the dialog. A null dialog puts one
        // null item in the list, which is skipped, and the result is null.
        auto* content = dialog ? dialog->property("contentItem").value<QQuickItem*>() : nullptr;
        QList<QQuickItem*> items { content };
        while (!items.isEmpty()) {
            QQuickItem* item = items.takeFirst();
            if (!item)
                continue;
            // The text decides which button is meant, since the dialog's buttons share one object
            // name; hidden buttons do not count.
            if (item->objectName() == QStringLiteral("dialogButton") && item->isVisible()
                && item->property("text").toString() == text)
                return item;
            items.append(item->childItems());
        }
        return nullptr;
    }

    // Draws a frame, so that layouts and popups have placed their items.
    void draw() { (void)window->grabWindow(); }

    // The engine is declared before the window, so the window made by it is destroyed first.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

// --- the close button -----------------------------------------------------------------------

class MainWindowCloseTest : public PeerFixture, protected MainWindowHost
{
protected:
    // The peer must be up before the model is made, and the model before the window that is bound
    // to it.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PeerFixture::SetUp());
        peer().expectOk(
            QStringLiteral("set_login_holder"), { { "account", peer().demoAccount().value("id") } });
        model = world.makeModel(&Clock::system(), QUrl());
        ASSERT_NO_FATAL_FAILURE(showMainWindow(*model));
    }

    // The session is ended while the peer can still answer. Then the window goes before the model
    // it reads, and the peer goes last. The model is tested for null because this also runs after
    // a SetUp that failed early.
    void TearDown() override
    {
        if (model && model->session()->isSessionConnected())
            await(model->endSessionTask(true));
        window.reset();
        model.reset();
        drainEvents();
        PeerFixture::TearDown();
    }

    void signInToSupport()
    {
        const QJsonObject account = peer().demoAccount();
        model->signIn()->setViewerID(account.value("id").toString());
        model->signIn()->setPassword(account.value("password").toString());
        model->signIn()->login();
        // Support can be active while the model is still busy with the sign-in, so both are
        // awaited before a test presses anything.
        ASSERT_TRUE(waitUntil([&] { return model->session()->isSupportActive() && !model->isBusy(); }))
            << "awaited support";
    }

    // Closes the window as its title bar's close button does: the platform's close request.
    bool pressCloseButton()
    {
        // close() returns false when the window refuses the close event. That is the expected
        // answer here, since the model decides about quitting.
        const bool closed = window->close();
        settle();
        return closed;
    }

    QObject* questions() const { return window->findChild<QObject*>(QStringLiteral("modelAlerts")); }

    ModelWorld world;
    std::unique_ptr<ViewerModel> model;
};

// With nothing to lose the model asks for the quit at once. The test world only counts that
// request, which is why the window is still visible afterwards.
TEST_F(MainWindowCloseTest, WithoutASessionTheCloseButtonQuitsAtOnce)
{
    EXPECT_FALSE(pressCloseButton()) << "the window closed itself instead of asking the model";
    EXPECT_EQ(world.terminateCount, 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(questions()->property("visible").toBool()) << "asked without a session";
}

// During support the close button asks; cancelling keeps the session, ending it tells the agent
// and quits once the session is torn down.
TEST_F(MainWindowCloseTest, DuringSupportTheCloseButtonAsksAndEndingQuits)
{
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    QObject* dialog = questions();
    ASSERT_TRUE(dialog);

    // The peer's last sequence number is taken before the press, so the queries below see only
    // what the press caused.
    qint64 since = peer().lastSeq();
    EXPECT_FALSE(pressCloseButton());
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); })) << "awaited the question";
    draw();
    EXPECT_EQ(dialog->property("current").toMap().value("informativeText").toString(),
        model->localized(QStringLiteral("legacy.eff61ff6f076f9c5")))
        << "not the question asked when quitting";
    ASSERT_TRUE(
        clickAtCentre(dialogButton(dialog, model->localized(QStringLiteral("legacy.61a9de83590f666c")))));
    ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    // Finding no event proves something only after the peer has handled what was already sent to
    // it, so the two are synchronised before the list is read.
    ASSERT_TRUE(peer().sync());
    EXPECT_TRUE(
        peer().events(QStringLiteral("viewer_message"), { { "type", "session_end" } }, since).isEmpty());
    EXPECT_EQ(world.terminateCount, 0);
    EXPECT_TRUE(model->session()->isSupportActive());

    // The mark is taken again, so that the message awaited below belongs to the second press.
    since = peer().lastSeq();
    EXPECT_FALSE(pressCloseButton());
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }))
        << "awaited the question again";
    draw();
    ASSERT_TRUE(
        clickAtCentre(dialogButton(dialog, model->localized(QStringLiteral("legacy.fb516694ab4345f4")))));
    EXPECT_FALSE(
        peer().waitEvent(QStringLiteral("viewer_message"), { { "type", "session_end" } }, since).isEmpty())
        << "the agent was not told the session ended";
    // The quit follows the end of the session: once it has been counted, support is no longer
    // active and the session code is empty.
    ASSERT_TRUE(waitUntil([&] { return world.terminateCount == 1; })) << "awaited the quit";
    EXPECT_FALSE(model->session()->isSupportActive());
    EXPECT_TRUE(model->session()->sessionCode().isEmpty());
}

// --- the update's alerts and progress panel -------------------------------------------------

class MainWindowUpdateTest : public ::testing::Test, protected MainWindowHost
{
protected:
    // The driver is attached after the window is shown, because the update's views are made only
    // when it arrives.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(showMainWindow(*model));
        window->setProperty("updateDriver", QVariant::fromValue<QObject*>(&driver));
        settle();
    }

    // The window belongs to the host base class, which is destroyed after this class's own
    // members. Without this reset it would outlive the driver and the model it is bound to.
    void TearDown() override
    {
        window.reset();
        drainEvents();
    }

    QString text(const char* key) const { return model->localized(QString::fromLatin1(key)); }

    ModelWorld world;
    ManualClock clock;
    // The order of these members matters: the model uses the world and the clock, and the driver
    // below uses the model for its texts and the same clock.
    std::unique_ptr<ViewerModel> model = world.makeModel(&clock);
    ParlorvineUpdateUserDriver driver { [this](const QString& key) { return model->localized(key); }, clock };
};

// The window shows without the update's alerts and panel, nor the launch alert's content: they
// are made when an update driver comes and when the launch step presents its alert.
class MainWindowStartTest : public MainWindowUpdateTest
{
protected:
    // The driver is left out, so the test sees the window as it is before an update.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(showMainWindow(*model)); }
};

TEST_F(MainWindowStartTest, UpdateViewsAndTheLaunchAlertsContentAreMadeWhenFirstNeeded)
{
    // One object name stands for each of the two alerts and one for the progress panel.
    const char* const updateViews[] = { "updateFoundAlert", "updateFailureAlert", "updateStatusLabel" };
    const auto made
        = [&](const char* name) { return window->findChild<QObject*>(QString::fromLatin1(name)) != nullptr; };
    auto* launchAlert = window->findChild<QObject*>(QStringLiteral("launchAlert"));
    ASSERT_TRUE(launchAlert);
    // The items the alert's content holds, under its content item.
    const auto launchAlertItems = [&] {
        // The walk gathers all visual descendants, but not the content item itself, so an empty
        // list means that nothing has been made inside it.
        QList<QQuickItem*> found;
        QList<QQuickItem*> items { launchAlert->property("contentItem").value<QQuickItem*>() };
        while (!items.isEmpty()) {
            QQuickItem* item = items.takeFirst();
            if (!item)
                continue;
            found << item->childItems();
            items << item->childItems();
        }
        return found;
    };
    for (const char* name : updateViews)
        EXPECT_FALSE(made(name)) << name << " made without an update";
    EXPECT_TRUE(launchAlertItems().isEmpty()) << "the launch alert's content made before it was presented";

    window->setProperty("updateDriver", QVariant::fromValue<QObject*>(&driver));
    settle();
    for (const char* name : updateViews)
        EXPECT_TRUE(made(name)) << name << " missing once an update drives it";

    // A QML function with untyped parameters is called through QVariant arguments. Each one is
    // wrapped, or the call would not find the function and would return false.
    ASSERT_TRUE(QMetaObject::invokeMethod(launchAlert, "present", Q_ARG(QVariant, QStringLiteral("Move?")),
        Q_ARG(QVariant, QString()),
        Q_ARG(QVariant, QVariant(QStringList { QStringLiteral("Move"), QStringLiteral("Stay") }))));
    ASSERT_TRUE(waitUntil([&] { return launchAlert->property("opened").toBool(); }))
        << "awaited the launch alert";
    QStringList buttons;
    for (QQuickItem* item : launchAlertItems()) {
        if (item->objectName().startsWith(QStringLiteral("launchAlertButton")))
            buttons << item->property("text").toString();
    }
    // Sorting leaves the buttons' order out of the comparison; only their texts count.
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({ QStringLiteral("Move"), QStringLiteral("Stay") }));
}

// The window reads the update's files only once an update drives them.
class MainWindowFilesTest : public MainWindowUpdateTest
{
protected:
    // Nothing is shown here, since the test has to start recording the files before Main.qml is
    // loaded.
    void SetUp() override { }
};

TEST_F(MainWindowFilesTest, TheUpdatesFilesAreReadWhenAnUpdateDrivesThem)
{
    const ReadQmlFiles read(engine);
    ASSERT_NO_FATAL_FAILURE(showMainWindow(*model));
    // This shows that the recorder does see files, without which the absence of the update's files
    // below would mean nothing.
    ASSERT_TRUE(read.has("LoginScreen.qml")) << read.list();
    for (const char* file : { "UpdateAlert.qml", "UpdateProgressPanel.qml" })
        EXPECT_FALSE(read.has(file)) << file << " read with " << read.list();

    window->setProperty("updateDriver", QVariant::fromValue<QObject*>(&driver));
    settle();
    for (const char* file : { "UpdateAlert.qml", "UpdateProgressPanel.qml" })
        EXPECT_TRUE(read.has(file)) << file;
    EXPECT_TRUE(find<QObject>("updateFoundAlert"));
}

TEST_F(MainWindowUpdateTest, TheFoundAlertsButtonsAnswerTheUpdater)
{
    auto* alert = window->findChild<QObject*>(QStringLiteral("updateFoundAlert"));
    ASSERT_TRUE(alert);
    const struct {
        const char* button;
        UpdateChoice choice;
    } cases[] = { { "updateInstallButton", UpdateChoice::Install },
        { "updateLaterButton", UpdateChoice::Dismiss } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // A new empty value for each case, so an answer left from the case before cannot pass for
        // this one.
        std::optional<UpdateChoice> choice;
        driver.showUpdateFound(updateTo2(), [&](UpdateChoice answer) { choice = answer; });
        ASSERT_TRUE(waitUntil([&] { return alert->property("opened").toBool(); })) << "awaited the alert";
        // The click goes to the button's centre, which is known only after a frame has been laid
        // out.
        draw();
        auto* install = find("updateInstallButton");
        ASSERT_TRUE(install);
        EXPECT_EQ(install->property("text").toString(), driver.confirmationButtonText());
        EXPECT_FALSE(install->property("text").toString().isEmpty());
        ASSERT_TRUE(clickAtCentre(find(c.button)));
        EXPECT_EQ(choice, c.choice);
        // The alert must be closed before the next case, whose wait for `opened` would otherwise
        // be met by the old one.
        ASSERT_TRUE(waitUntil([&] { return !alert->property("visible").toBool(); }))
            << "the alert stayed after its answer";
        EXPECT_FALSE(driver.confirmationVisible());
    }
}

TEST_F(MainWindowUpdateTest, TheProgressPanelShowsTheDownloadAndItsCancelButtonStopsIt)
{
    int cancels = 0;
    driver.showDownloadInitiated([&] { ++cancels; });
    // The lookup follows QObject parents, so it reaches the button from the main window even
    // though the button is shown in another window.
    auto* cancel = find("updateCancelButton");
    ASSERT_TRUE(cancel);
    QQuickWindow* panel = cancel->window();
    ASSERT_TRUE(panel);
    EXPECT_NE(panel, window.get()) << "the panel is a window of its own";
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); })) << "awaited the progress panel";
    EXPECT_EQ(find("updateStatusLabel")->property("text").toString(), text("update.downloading"));

    driver.showDownloadDidReceiveExpectedContentLength(10'000'000);
    // The driver measures time on this clock, so the test moves it by hand instead of waiting:
    // 2,500,000 of 10,000,000 bytes in 2 s is 25%. Only the end of the detail text is compared,
    // not what stands before the percentage.
    clock.advance(2.0);
    driver.showDownloadDidReceiveDataOfLength(2'500'000);
    settle();
    auto* bar = find("updateProgressBar");
    EXPECT_FALSE(bar->property("indeterminate").toBool());
    EXPECT_DOUBLE_EQ(bar->property("value").toDouble(), 25.0);
    EXPECT_EQ(find("updateSizeLabel")->property("text").toString(), driver.sizeText());
    EXPECT_TRUE(find("updateDetailLabel")->property("text").toString().endsWith(QStringLiteral("(25%)")));

    (void)panel->grabWindow();
    // The grab just before this is of the panel itself, because draw() lays out the main window
    // only.
    ASSERT_TRUE(clickAtCentre(cancel));
    EXPECT_EQ(cancels, 1);
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); })) << "the panel stayed after the cancel";
}

TEST_F(MainWindowUpdateTest, TheFailureAlertShowsTheFailureUntilItsButtonIsPressed)
{
    auto* alert = window->findChild<QObject*>(QStringLiteral("updateFailureAlert"));
    ASSERT_TRUE(alert);
    // The failure of an update the user was shown and chose to install.
    driver.showUpdateFound(updateTo2(), [](UpdateChoice) {});
    // This answers the found alert as its install button would, so the error that follows belongs
    // to an update the user asked for.
    driver.installNow();
    bool acknowledged = false;
    driver.showUpdaterError(QStringLiteral("network down"), [&] { acknowledged = true; });
    ASSERT_TRUE(waitUntil([&] { return alert->property("opened").toBool(); })) << "awaited the failure alert";
    draw();
    auto* content = alert->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(content);
    QStringList shown;
    // Only direct children with a `text` property are gathered, so spacers and containers drop
    // out.
    for (QQuickItem* item : content->childItems())
        if (item->isVisible() && item->property("text").isValid())
            shown << item->property("text").toString();
    EXPECT_TRUE(shown.contains(text("update.failed"))) << shown.join(u'|').toStdString();
    // Showing the failure must not count as its acknowledgement; the callback waits for the
    // button.
    EXPECT_FALSE(acknowledged);
    ASSERT_TRUE(clickAtCentre(find("updateOkButton")));
    EXPECT_TRUE(acknowledged);
    ASSERT_TRUE(waitUntil([&] { return !alert->property("visible").toBool(); }));
    EXPECT_FALSE(driver.failureVisible());
}

} // namespace
