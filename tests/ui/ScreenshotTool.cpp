// Puts the main window through each screen with a real model and saves a PNG of every state, so
// that a person can look at them (tests/ui/screenshots.sh runs it under Xvfb). Not a test.
#include "DetachedMonitorWindowController.h"
#include "model/ControllerTestSeams.h"
#include "model/Localization.h"
#include "model/ModelTestSupport.h"
#include "protocol/ClipboardPayload.h"
#include "ui/SymbolIcons.h"
#include "ui/ViewerAccountSheet.h"
#include "ui/ViewerLanguage.h"
#include "video/FrameMailbox.h"

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <functional>
#include <vector>

// Ties the statically linked QML module into the program. The import of ParlorvineUi in main's
// inline component and the type lookup for ViewerLanguage both depend on it.
Q_IMPORT_QML_PLUGIN(ParlorvineUiPlugin)

namespace parlor::test
{

// An account sheet past its verification, and its status line, without a service to verify with.
class AccountSheetTestSeam
{
public:
    // Writes both fields first and emits changed once afterwards, so that whatever reads the sheet
    // on the signal finds the new token together with the new status.
    static void setVerified(ViewerAccountSheet& sheet, const QString& token, const QString& status)
    {
        sheet.m_token = token;
        sheet.m_status = status;
        emit sheet.changed();
    }
    // Leaves the token as it is, so a sheet that is not yet verified stays at that step and just
    // shows another status line.
    static void setStatus(ViewerAccountSheet& sheet, const QString& status)
    {
        sheet.m_status = status;
        emit sheet.changed();
    }
};

} // namespace parlor::test

using namespace parlor;
using parlor::test::FileTransferTestSeam;
using parlor::test::MonitorsTestSeam;
using parlor::test::SessionTestSeam;
using parlor::test::SignInTestSeam;

namespace
{

// Runs the event loop for at least the given time instead of sleeping, because bindings, timers,
// animations and drawing go on only while events are handled. The 20 ms limit keeps one round from
// running far past the end.
void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Something that looks like a desktop: a gradient, a window and a line of text.
QImage sampleDesktop()
{
    // A new QImage of this size has undefined pixels, so the gradient has to cover the whole
    // rectangle before anything is drawn over it.
    QImage image(1280, 800, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 1280, 800);
    sky.setColorAt(0, QColor(34, 74, 140));
    sky.setColorAt(1, QColor(18, 120, 130));
    painter.fillRect(image.rect(), sky);
    painter.fillRect(QRect(200, 150, 640, 400), QColor(245, 245, 245));
    painter.fillRect(QRect(200, 150, 640, 32), QColor(60, 60, 70));
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 22));
    painter.drawText(QRect(220, 200, 600, 300), Qt::AlignLeft | Qt::TextWordWrap,
        QStringLiteral("Remote desktop\n\nThe viewer draws this frame as a texture."));
    painter.fillRect(QRect(0, 760, 1280, 40), QColor(30, 30, 36));
    return image;
}

// Three monitors side by side, each the sample desktop with its number.
QImage threeMonitorDesktop()
{
    // The result is 3840 by 800, with monitor i starting at x = 1280 * i. The detached-monitor
    // shots in main describe the same geometry to the model, so a change of the sample's size has
    // to be made there too.
    const QImage one = sampleDesktop();
    QImage image(one.width() * 3, one.height(), QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 96, QFont::Bold));
    painter.setPen(Qt::white);
    for (int i = 0; i < 3; ++i) {
        const QRect part(one.width() * i, 0, one.width(), one.height());
        painter.drawImage(part.topLeft(), one);
        // The rectangle is pulled in by 60 and 80 pixels so that the number keeps clear of the
        // lower right corner. Numbers start at 1 while i starts at 0: the part at x = 2560 carries
        // a 3.
        painter.drawText(
            part.adjusted(0, 0, -60, -80), Qt::AlignRight | Qt::AlignBottom, QString::number(i + 1));
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Qt derives its default places for settings and data from these two names, so they are set
    // before anything that could ask for such a place is created.
    QGuiApplication::setOrganizationName(QString::fromLatin1(ViewerModel::settingsOrganization));
    QGuiApplication::setApplicationName(QString::fromLatin1(ViewerModel::settingsApplication));
    // A style counts only if it is chosen before the first QML that imports Qt Quick Controls is
    // loaded, so this has to stay ahead of the component below.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The first argument names the output folder; without one the pictures go to "screenshots"
    // under the working directory. An existing folder is fine, and pictures of the same name are
    // replaced.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(out);

    // The order of these locals matters, since they are destroyed in reverse: the model goes
    // before the engine, the clock and the world, so what it was built on still exists while it is
    // torn down.
    test::ModelWorld world; // settings and sign-in in a temporary folder
    ManualClock clock;
    QQmlEngine engine;
    installSymbolIcons(engine);
    // The window factory below needs the model, but the model is built from the services that hold
    // the factory. The lambda therefore captures this pointer by reference, and it is filled in
    // right after construction. The factory must not be called before that, as it dereferences the
    // pointer.
    ViewerModel* shownModel = nullptr;
    ViewerModelServices services = world.services(&clock);
    // The detached monitors in the program's own windows.
    services.makeDetachedMonitorWindow = [&](const MonitorInfoPayload& monitor, bool maximize) {
        return DetachedMonitorWindowController::forModel(engine, *shownModel, monitor, maximize);
    };
    auto model = std::make_unique<ViewerModel>(std::move(services));
    shownModel = model.get();
    QQmlComponent component(&engine);
    // The window's viewerModel is a required property, so it has to be passed at creation. The
    // object name "content" is how main finds the view again, and the made-up URL is what error
    // messages give as the source.
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        import ParlorvineUi
        ApplicationWindow {
            id: mainWindow
            required property var viewerModel
            title: "Parlorvine Viewer"
            visible: true
            color: ViewerPalette.background
            ContentView { objectName: "content"; anchors.fill: parent; viewerModel: mainWindow.viewerModel }
        })",
        QUrl(QStringLiteral("screenshots.qml")));
    // The caller owns the created window, which is why main deletes it at the end. The cast gives
    // null both when creation fails and when the root is not a window.
    auto* window = qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
        { { QStringLiteral("viewerModel"), QVariant::fromValue<QObject*>(model.get()) } }));
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    // The shots drive the view by setting its properties by name. A name that the view does not
    // declare would merely become a dynamic property without an effect on the screen, so a
    // property renamed in QML has to be renamed here as well.
    QObject* content = window->findChild<QObject*>(QStringLiteral("content"));
    // This is the engine's own instance, the one its QML uses, so setCode reaches screens that are
    // already open and no window has to be built again.
    auto* language
        = engine.singletonInstance<ViewerLanguage*>(qmlTypeId("ParlorvineUi", 1, 0, "ViewerLanguage"));

    // A picture that cannot be taken is counted and the run goes on, so one failure does not cost
    // the remaining pictures. The count decides the exit code.
    int failures = 0;
    // Nothing is reset between shots: a setUp changes just what differs from the shot before, so
    // moving, adding or removing one changes the starting state of those after it. The resize
    // comes after setUp, which means that setUp still works at the previous shot's window size.
    // The wait then lets layout and animations finish before the grab.
    auto shoot = [&](const char* name, QSize size, const std::function<void()>& setUp) {
        setUp();
        window->resize(size);
        settle(400);
        const QImage image = window->grabWindow();
        const QString path = out + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
        // The grab can come back null, and save picks the image format from the .png ending.
        if (image.isNull() || !image.save(path)) {
            std::fprintf(stderr, "could not save %s\n", qPrintable(path));
            ++failures;
            return;
        }
        std::printf("%s\n", qPrintable(path));
    };

    shoot("01-login", { 490, 485 }, [] {});
    shoot("02-login-busy", { 490, 485 }, [&] {
        model->signIn()->setViewerID(QStringLiteral("tech@example.com"));
        model->signIn()->setPassword(QStringLiteral("secret"));
        model->setIsBusy(true);
        SessionTestSeam::setStatusText(*model, model->localized(QStringLiteral("legacy.20c3c8a6adff49f5")));
    });
    shoot("03-login-english", { 490, 485 }, [&] {
        model->setIsBusy(false);
        SessionTestSeam::setStatusText(*model, QStringLiteral("The account ID or the password is wrong."));
        // English stays on up to shot 19; shot 20 is the next to change the language.
        language->setCode(QStringLiteral("en"));
    });
    shoot("04-home-waiting", { 540, 210 }, [&] {
        SignInTestSeam::setIsAuthenticated(*model, true);
        SessionTestSeam::setStatusText(
            *model, model->localized(QStringLiteral("status.support_code_created")));
    });
    shoot("05-home-code", { 540, 210 }, [&] {
        SessionTestSeam::setSessionCode(*model, QStringLiteral("482913"));
        SessionTestSeam::setIsSessionConnected(*model, true);
        model->systemAudio()->setListenSystemAudioByDefault(true);
    });
    // Support is entered before a first frame has been set, so the session shows its state without
    // a picture. Shot 07 then supplies the frame.
    shoot("06-session-no-image", { 1000, 640 }, [&] {
        test::enterSupport(*model, QStringLiteral("482913"));
        SessionTestSeam::setSecurityVerificationCode(*model, QStringLiteral("K7Q2"));
    });
    shoot("07-session", { 1000, 640 }, [&] {
        model->setRemoteFrame(sampleDesktop());
        model->setRemoteCursorPosition(CursorPositionPayload {
            true, 0, 0.42, 0.36, QStringLiteral("viewer"), QStringLiteral("Kim (support)") });
        // By transferPercentCaption a fraction of 0.426 reads 42%, where rounding would give 43%.
        test::FileTransferTestSeam::setFileTransferPresentation(*model->fileTransfer(),
            FileTransferPresentation { QStringLiteral("report-2024.pdf"), 0.426, false });
        test::ChatTestSeam::setUnreadChatCount(*model->chat(), 3);
        test::RecordingTestSeam::setIsRecording(*model->recording(), true);
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The three parts differ, so a swapped
        // or dropped unit would be visible in the picture.
        test::RecordingTestSeam::setRecordingElapsedSeconds(*model->recording(), 3725);
        SessionTestSeam::setParticipantCount(*model, 2);
    });
    shoot("08-session-drawing-direct", { 1000, 640 }, [&] {
        test::DrawingTestSeam::setIsDrawingActive(*model->drawing(), true);
        SessionTestSeam::setIsDirectConnected(*model, true);
        // The name consists of three spaces, which shows what the cursor's label looks like when
        // the sender's name has nothing to read in it.
        model->setRemoteCursorPosition(
            CursorPositionPayload { true, 0, 0.7, 0.6, QStringLiteral("client"), QStringLiteral("   ") });
        test::FileTransferTestSeam::setFileTransferPresentation(
            *model->fileTransfer(), FileTransferPresentation { QStringLiteral("setup.exe"), 1.0, true });
    });
    shoot("09-session-zoom-150", { 1000, 640 }, [&] {
        // Automatic zoom is turned off together with setting the percent, since the picture is to
        // show the fixed 150. Shot 10 turns it on again for the shots that follow.
        content->setProperty("usesAutomaticZoom", false);
        content->setProperty("zoomPercent", 150);
    });
    shoot("10-session-reconnecting", { 1000, 640 }, [&] {
        content->setProperty("usesAutomaticZoom", true);
        // A null image takes the picture away, so the reconnecting state is seen over an empty
        // view. Shot 35 shows the same state over a picture.
        model->setRemoteFrame(QImage());
        SessionTestSeam::setIsReconnecting(*model, true);
    });
    shoot("11-session-power-confirmation", { 1000, 640 }, [&] {
        SessionTestSeam::setIsReconnecting(*model, false);
        // Setting this property to an action puts up the confirmation; later shots take it away by
        // setting an invalid QVariant.
        content->setProperty("pendingPowerAction", QStringLiteral("restart"));
    });
    // Each toolbar menu open under its button, in a window wide enough for the whole toolbar.
    const struct {
        const char* name;
        const char* flag;
    } menus[] = {
        { "12-menu-input", "showsInputMenu" },
        { "13-menu-power", "showsPowerMenu" },
        { "14-menu-display", "showsDisplayMenu" },
        { "15-menu-drawing", "showsDrawingMenu" },
        { "16-menu-audio", "showsAudioMenu" },
        { "17-menu-participants", "showsParticipantsMenu" },
    };
    // Holds the flag of the menu left open by the shot before. It is null in the first round,
    // where there is nothing to close; in the second it is "showsInputMenu", which setUp turns off
    // before it opens the power menu. It is updated after the shot because setUp reads the old
    // value.
    const char* previous = nullptr;
    for (const auto& menu : menus) {
        shoot(menu.name, { 1500, 640 }, [&] {
            content->setProperty("pendingPowerAction", QVariant());
            model->setRemoteFrame(sampleDesktop());
            // Two monitors of 1920 by 1080 side by side make a desktop 3840 wide, so the menus
            // have more than one monitor to work with.
            MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(),
                ScreenInfoPayload { 3840, 1080, std::nullopt,
                    { MonitorInfoPayload { 0, true, 0, 0, 1920, 1080 },
                        MonitorInfoPayload { 1, false, 1920, 0, 1920, 1080 } } });
            if (previous)
                content->setProperty(previous, false);
            content->setProperty(menu.flag, true);
        });
        previous = menu.flag;
    }

    // The session's sheets: the browser and the system information in windows of their own,
    // the error report over the main window.
    const auto shootSessionSheet = [&](const char* name, const char* sheetName,
                                       const std::function<void()>& setUp) {
        // The sheet is looked up after setUp and a wait, as its window may come into being only
        // through the state that setUp changes.
        setUp();
        settle(400);
        auto* sheet = window->findChild<QQuickWindow*>(QString::fromLatin1(sheetName));
        // A closed sheet can still exist as a hidden window, so finding it is not enough. A
        // missing or hidden sheet gives a null image and is counted as a failure below.
        const QImage image = sheet && sheet->isVisible() ? sheet->grabWindow() : QImage();
        const QString path = out + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
        if (image.isNull() || !image.save(path)) {
            std::fprintf(stderr, "could not save %s\n", qPrintable(path));
            ++failures;
            return;
        }
        std::printf("%s\n", qPrintable(path));
    };
    // The folder flag fills two fields, the kind as a word and the directory flag, so that the two
    // cannot disagree in the sample entries.
    const auto entry = [](const char* name, const char* path, bool folder, qint64 length) {
        return RemoteFileEntryPayload { QString::fromUtf8(name), QString::fromUtf8(path),
            folder ? QStringLiteral("folder") : QStringLiteral("file"), folder, length };
    };
    shootSessionSheet("36-sheet-remote-files", "remoteFileBrowser", [&] {
        // After the loop, previous still names the participants menu, which would otherwise stay
        // open behind the sheet.
        content->setProperty(previous, false);
        model->remoteFiles()->openRemoteFileBrowser();
        // Opening the browser starts a request that cannot succeed here. The wait lets its outcome
        // arrive first; the lines below then replace the error and the loading state with sample
        // data, which a late failure would otherwise overwrite.
        settle(200);
        test::RemoteFilesTestSeam::setRemoteBrowserError(*model->remoteFiles(), QString());
        test::RemoteFilesTestSeam::setIsLoadingRemoteBrowser(*model->remoteFiles(), false);
        test::RemoteFilesTestSeam::setRemoteBrowserPath(*model->remoteFiles(),
            QStringLiteral("C:\\Users\\Demo\\Documents\\Projects\\2024\\Quarterly reports"));
        // The entries cover a folder, a name with markup in it that has to appear as plain text,
        // an empty file, and sizes from 1024 bytes to 15728640, which is 15 * 1024 * 1024.
        test::RemoteFilesTestSeam::setRemoteBrowserEntries(*model->remoteFiles(),
            { entry("Invoices", "C:\\Users\\Demo\\Documents\\Invoices", true, 0),
                entry("<img src='x.png'><b>not bold</b>.txt", "C:\\Users\\Demo\\Documents\\markup.txt", false,
                    1024),
                entry("budget.csv", "C:\\Users\\Demo\\Documents\\budget.csv", false, 3311),
                entry("empty.txt", "C:\\Users\\Demo\\Documents\\empty.txt", false, 0),
                entry("setup.exe", "C:\\Users\\Demo\\Documents\\setup.exe", false, 15728640) });
    });
    shootSessionSheet("37-sheet-remote-files-folder-question", "remoteFileBrowser", [&] {
        // The browser is still open from shot 36, so setting the pending folder is enough to bring
        // up the question. QML reads the map as an object, with these keys as its properties.
        content->setProperty("pendingRemoteFolderDownload",
            QVariantMap { { QStringLiteral("name"), QStringLiteral("Invoices") },
                { QStringLiteral("fullPath"), QStringLiteral("C:\\Users\\Demo\\Documents\\Invoices") },
                { QStringLiteral("isDirectory"), true }, { QStringLiteral("length"), 0 } });
    });
    SystemInfoPayload info;
    info.requestId = QStringLiteral("sample");
    // One entry has no category and stands between entries of the same category, so the picture
    // shows both a missing heading and a group that is interrupted. Its value holds markup that
    // has to appear as plain text.
    info.summary = QList<SystemInfoEntry> { { QStringLiteral("Overview"), QStringLiteral("Computer name"),
                                                QStringLiteral("DEMO-PC") },
        { QStringLiteral("Overview"), QStringLiteral("Operating system"),
            QStringLiteral("Windows 11 Pro 23H2") },
        { QString(), QStringLiteral("Remote note"), QStringLiteral("<img src='x.png'><b>not bold</b>") },
        { QStringLiteral("Overview"), QStringLiteral("Uptime"), QStringLiteral("3 days, 4 hours") } };
    // Three findings use the lower-case severities; the fourth is written in capitals to show the
    // look of a severity that is not recognised.
    info.findings = QList<SystemInfoFinding> { { QStringLiteral("critical"),
                                                   QStringLiteral("Printer offline"),
                                                   QStringLiteral("The default printer does not answer.") },
        { QStringLiteral("warning"), QStringLiteral("Disk encryption is off"),
            QStringLiteral("Drive C: is not encrypted.") },
        { QStringLiteral("ok"), QStringLiteral("Updates installed"), QStringLiteral("No pending updates.") },
        { QStringLiteral("WARNING"), QStringLiteral("Unknown severity"),
            QStringLiteral("Capitals count as another word.") } };
    // An error is given along with entries and findings, as an answer can be partly complete and
    // the sheet then has to show both.
    info.error = QStringLiteral("Some devices could not be read.");
    shootSessionSheet("38-sheet-system-info", "systemInfoSheet", [&] {
        content->setProperty("pendingRemoteFolderDownload", QVariant());
        model->remoteFiles()->closeRemoteFileBrowser();
        model->systemInformation()->openSystemInfo();
        settle(200); // the request finds no socket here
        // The request without a socket may raise an error alert, which is taken down before the
        // sample answer is put in. The order matters: wait, clear, then fill.
        model->alerts()->setShowsError(false);
        test::SystemInfoTestSeam::setSystemInfo(*model->systemInformation(), info);
    });
    // The sheet is still open with its data, so changing the tab is all that the second picture
    // needs.
    shootSessionSheet("39-sheet-system-info-findings", "systemInfoSheet",
        [&] { content->setProperty("selectedSystemInfoTab", QStringLiteral("findings")); });
    shoot("44-sheet-error-report", { 760, 520 }, [&] {
        model->systemInformation()->closeSystemInfo();
        model->errorReport()->openErrorReport();
        // The emoji is three people joined by two U+200D, which makes 5 code points and 8 UTF-16
        // units but one visible character. A counter based on QString::size would add 8 for it.
        model->errorReport()->editMemo(
            QStringLiteral("The remote screen froze after the "
                           "restart.\n\n\U0001F468\u200D\U0001F469\u200D\U0001F467 counts as one."));
    });

    shoot("18-error-alert", { 540, 210 }, [&] {
        model->errorReport()->closeErrorReport();
        content->setProperty("pendingPowerAction", QVariant());
        // Leaving support brings back the small home window, so the alert is seen with very little
        // room around it.
        SessionTestSeam::setIsSupportActive(*model, false);
        model->alerts()->setErrorMessage(QStringLiteral("The connection to the service was lost."));
        model->alerts()->setShowsError(true);
    });

    // The end-session question at the smallest window, in both languages: its longest button
    // texts decide the dialog's width.
    std::vector<OneShot<ModelAlertAnswer>> questions;
    // The texts are looked up at the moment of asking, so the language has to be set before this
    // is called. The returned answers are stored and not read, because the shots need just the
    // question on the screen.
    const auto askEndSession = [&] {
        questions.push_back(model->alerts()->present(ModelAlert { QStringLiteral("warning"),
            model->localized(QStringLiteral("legacy.942da852f4c35362")),
            model->localized(QStringLiteral("legacy.8ee61f2ae518d3f3")),
            { model->localized(QStringLiteral("legacy.fb516694ab4345f4")),
                model->localized(QStringLiteral("legacy.e6d028e81c3ffc74")),
                model->localized(QStringLiteral("legacy.61a9de83590f666c")) },
            false, QString() }));
    };
    shoot("19-end-session-english", { 760, 520 }, [&] {
        model->alerts()->setShowsError(false);
        test::enterSupport(*model, QStringLiteral("482913"));
        model->setRemoteFrame(sampleDesktop());
        askEndSession();
    });
    shoot("20-end-session-korean", { 760, 520 }, [&] {
        // An answer of -1 names none of the three buttons and takes the open question away, so
        // that the same question can be asked again in Korean.
        model->alerts()->answer(-1);
        language->setCode(QStringLiteral("ko"));
        askEndSession();
    });
    shoot("21-power-confirmation-korean", { 760, 520 }, [&] {
        model->alerts()->answer(-1);
        content->setProperty("pendingPowerAction", QStringLiteral("shutdown"));
    });

    // The toolbar at the smallest session window and wide with two technicians, the picture
    // waiting for a paused agent, each screen in both languages at the window sizes a user meets.
    shoot("22-toolbar-760-korean", { 760, 520 }, [&] {
        // Undoes what shots 07, 08 and 21 left behind: the second participant, the direct
        // connection, drawing, recording and the confirmation. The toolbar is then seen in its
        // plain state.
        content->setProperty("pendingPowerAction", QVariant());
        SessionTestSeam::setParticipantCount(*model, 1);
        SessionTestSeam::setIsDirectConnected(*model, false);
        test::DrawingTestSeam::setIsDrawingActive(*model->drawing(), false);
        test::RecordingTestSeam::setIsRecording(*model->recording(), false);
    });
    shoot("23-toolbar-760-english", { 760, 520 }, [&] { language->setCode(QStringLiteral("en")); });
    shoot("24-toolbar-1400-two-technicians", { 1400, 640 },
        [&] { SessionTestSeam::setParticipantCount(*model, 2); });
    shoot("25-session-picture-waiting", { 1000, 640 }, [&] {
        SessionTestSeam::setParticipantCount(*model, 1);
        // The frame goes through the mailbox, and the short wait lets it be taken up at the
        // present time. Then the manual clock jumps 2.1 seconds, so the picture grows old without
        // a real wait. Advancing the clock first would make the frame count as new.
        model->frameMailbox()->post(sampleDesktop());
        settle(100);
        clock.advance(2.1);
    });
    for (const char* code : { "ko", "en" }) {
        // The temporary string lives until the whole call has ended, so the pointer from
        // qPrintable stays valid while shoot uses it. The same holds for the other names built in
        // place.
        shoot(qPrintable(QStringLiteral("26-session-%1-760").arg(QLatin1String(code))), { 760, 520 },
            [&] { language->setCode(QString::fromLatin1(code)); });
        shoot(
            qPrintable(QStringLiteral("27-session-%1-1400").arg(QLatin1String(code))), { 1400, 800 }, [] {});
    }
    // The toolbar's scroll arrows and faded edges: at its start, scrolled a page by the right
    // arrow, and wide while recording; the display menu with the fitted zoom.
    const auto clickItem = [&](const char* name) {
        // If there is no such item, nothing is clicked and the shot is taken with the toolbar as
        // it stands.
        auto* item = window->findChild<QQuickItem*>(QString::fromLatin1(name));
        if (!item)
            return;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        // The press lists the left button as held and the release lists none, since that argument
        // describes the buttons after the event. Both go straight to the window, at the item's
        // centre in scene coordinates.
        QMouseEvent down(QEvent::MouseButtonPress, centre, centre, window->mapToGlobal(centre),
            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, centre, centre, window->mapToGlobal(centre),
            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &up);
    };
    for (const char* code : { "ko", "en" }) {
        shoot(qPrintable(QStringLiteral("50-toolbar-arrows-%1-760").arg(QLatin1String(code))), { 760, 520 },
            [&] {
                language->setCode(QString::fromLatin1(code));
                model->setRemoteFrame(sampleDesktop());
                // Recording adds its elapsed time to the toolbar, which makes it wider and leaves
                // less of it visible at 760.
                test::RecordingTestSeam::setIsRecording(*model->recording(), true);
                test::RecordingTestSeam::setRecordingElapsedSeconds(*model->recording(), 3725);
            });
        shoot(qPrintable(QStringLiteral("51-toolbar-arrows-%1-760-scrolled").arg(QLatin1String(code))),
            { 760, 520 }, [&] { clickItem("toolbarScrollRight"); });
        // The click happens before the resize, so the toolbar is scrolled back while the window is
        // still 760 wide and its arrows are there. The picture is then taken at 1300.
        shoot(qPrintable(QStringLiteral("52-toolbar-%1-1300-recording").arg(QLatin1String(code))),
            { 1300, 640 }, [&] { clickItem("toolbarScrollLeft"); });
        shoot(qPrintable(QStringLiteral("53-toolbar-%1-1400-recording").arg(QLatin1String(code))),
            { 1400, 640 }, [] {});
        model->signIn()->setPassword({});
        for (const int width : { 760, 1400 }) {
            shoot(qPrintable(
                      QStringLiteral("54-display-menu-fitted-%1-%2").arg(QLatin1String(code)).arg(width)),
                { width, 640 }, [&] {
                    // A fixed percent of 220 is set and then automatic zoom is switched on. If the
                    // menu showed 220, it would be showing the leftover value and not the fitted
                    // one.
                    content->setProperty("zoomPercent", 220);
                    content->setProperty("usesAutomaticZoom", true);
                    // The flag is turned off and on again because setting a property to the value
                    // it already has signals no change. At the second width the menu would
                    // otherwise still be open from the first.
                    content->setProperty("showsDisplayMenu", false);
                    for (const auto& menu : menus)
                        content->setProperty(menu.flag, false);
                    content->setProperty("showsDisplayMenu", true);
                });
        }
        // Closes the menu and stops the recording, so that the next language starts its arrow
        // shots without a menu over the toolbar.
        content->setProperty("showsDisplayMenu", false);
        test::RecordingTestSeam::setIsRecording(*model->recording(), false);
    }
    // Two further monitors detached, each window fitting its monitor (zoom on Auto), at the
    // window's first size and at its smallest.
    for (const char* code : { "ko", "en" }) {
        language->setCode(QString::fromLatin1(code));
        model->setRemoteFrame(threeMonitorDesktop());
        // Matches threeMonitorDesktop: each monitor is 1280 by 800 and starts where the one before
        // it ends, so each detached window cuts out exactly one numbered part.
        MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(),
            ScreenInfoPayload { 3840, 800, std::nullopt,
                { MonitorInfoPayload { 0, true, 0, 0, 1280, 800 },
                    MonitorInfoPayload { 1, false, 1280, 0, 1280, 800 },
                    MonitorInfoPayload { 2, false, 2560, 0, 1280, 800 } } });
        // This call toggles, so it opens the windows only when none are open. The close at the end
        // of each round keeps the second language from closing them here instead.
        model->monitors()->toggleDetachedMonitorWindows();
        // All windows are resized first, then share one wait, and are grabbed in a second pass, so
        // the wait is paid once per size and not once per window.
        for (const QSize size : { QSize(960, 640), QSize(520, 360) }) {
            for (const auto& [index, detached] : model->monitors()->detachedMonitorWindows()) {
                // The model holds its windows through a general interface; the cast reaches the
                // controller that the factory in main returned, which is the one with a real
                // window. A null result is skipped here and counted as a failure in the second
                // pass.
                auto* controller = dynamic_cast<DetachedMonitorWindowController*>(detached.get());
                if (QQuickWindow* shown = controller ? controller->window() : nullptr)
                    shown->resize(size);
            }
            settle(600);
            for (const auto& [index, detached] : model->monitors()->detachedMonitorWindows()) {
                auto* controller = dynamic_cast<DetachedMonitorWindowController*>(detached.get());
                QQuickWindow* shown = controller ? controller->window() : nullptr;
                const QImage image = shown ? shown->grabWindow() : QImage();
                // The index counts from 0 and the painted numbers from 1, hence the + 1: index 1
                // at the first size in Korean gives 60-detached-monitor-ko-2-960.png.
                const QString path = out
                    + QStringLiteral("/60-detached-monitor-%1-%2-%3.png")
                          .arg(QLatin1String(code))
                          .arg(index + 1)
                          .arg(size.width());
                if (image.isNull() || !image.save(path)) {
                    std::fprintf(stderr, "could not save %s\n", qPrintable(path));
                    ++failures;
                    continue;
                }
                std::printf("%s\n", qPrintable(path));
            }
        }
        model->monitors()->closeDetachedMonitorWindows();
        // Gives the closed windows time to go before the next language opens new ones.
        settle(200);
    }
    const QSize loginSizes[] = { { 490, 485 }, { 760, 520 }, { 1400, 800 } };
    for (const char* code : { "ko", "en" }) {
        for (const QSize size : loginSizes) {
            // The size is part of the name, as in 28-login-ko-490x485, so that the six pictures do
            // not replace one another.
            const QString name = QStringLiteral("28-login-%1-%2x%3")
                                     .arg(QLatin1String(code))
                                     .arg(size.width())
                                     .arg(size.height());
            shoot(qPrintable(name), size, [&] {
                // The shots before this ran inside a session, so support and the sign-in are both
                // ended to get back to the login card, and the fields are emptied.
                SessionTestSeam::setIsSupportActive(*model, false);
                SignInTestSeam::setIsAuthenticated(*model, false);
                model->signIn()->setViewerID(QString());
                model->signIn()->setPassword(QString());
                SessionTestSeam::setStatusText(
                    *model, model->localized(QStringLiteral("legacy.e2caa6f33e1ad320")));
                language->setCode(QString::fromLatin1(code));
            });
        }
    }
    // The grey sign-in button says why when pointed at or after a Return; then the keyboard's
    // way through the card: Tab from the password to the enabled sign-in button, and back.
    const auto sendKey = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The key goes straight to the main window, so the result does not depend on which window
        // the X server has given its focus to. Press and release are both sent, as some controls
        // act on the release.
        QKeyEvent down(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(window, &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers);
        QCoreApplication::sendEvent(window, &up);
    };
    shoot("29-login-hint-english", { 490, 485 }, [&] {
        // With an ID but no password the sign-in button stays grey, which is the state whose hint
        // is wanted.
        model->signIn()->setViewerID(QStringLiteral("tech@example.com"));
        auto* button = window->findChild<QQuickItem*>(QStringLiteral("signInButton"));
        if (!button)
            return;
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        // The X server's own pointer, so that the window hears it as from a mouse.
        QCursor::setPos(window->mapToGlobal(centre.toPoint()));
        settle(700); // the tooltip's delay
    });
    shoot("30-login-hint-after-return-korean", { 490, 485 }, [&] {
        // The pointer is moved to a corner, away from the button, so that the hint in this picture
        // comes from the Return key and not from pointing.
        QCursor::setPos(window->mapToGlobal(QPoint(5, 5)));
        language->setCode(QStringLiteral("ko"));
        model->signIn()->setViewerID(QString());
        settle(100);
        sendKey(Qt::Key_Return);
    });
    shoot("31-login-focus-sign-in", { 490, 485 }, [&] {
        model->signIn()->setViewerID(QStringLiteral("tech@example.com"));
        // Both fields are filled first, because a disabled button is passed over by Tab. From the
        // password field the first Tab reaches the remember box and the second the sign-in button.
        model->signIn()->setPassword(QStringLiteral("secret"));
        if (auto* field = window->findChild<QQuickItem*>(QStringLiteral("passwordField")))
            field->forceActiveFocus();
        sendKey(Qt::Key_Tab);
        sendKey(Qt::Key_Tab);
    });
    shoot("32-login-focus-remember-english", { 490, 485 }, [&] {
        language->setCode(QStringLiteral("en"));
        // Qt reports Shift and Tab as Key_Backtab with the Shift modifier, so this is what a
        // keyboard would produce. It goes one step back from where shot 31 left the focus.
        sendKey(Qt::Key_Backtab, Qt::ShiftModifier);
    });

    shoot("33-home-focus-session-button-english", { 540, 210 }, [&] {
        SignInTestSeam::setIsAuthenticated(*model, true);
        SessionTestSeam::setSessionCode(*model, QStringLiteral("482913"));
        SessionTestSeam::setIsSessionConnected(*model, true);
        SessionTestSeam::setStatusText(*model, model->localized(QStringLiteral("legacy.6b65ad0a523c44b4")));
        // The home screen has to replace the login card before the keys are sent, or they would
        // move the focus in the old screen.
        settle(100);
        sendKey(Qt::Key_Tab); // the help link first
        sendKey(Qt::Key_Tab);
    });
    shoot("34-end-session-focus-on-cancel-english", { 760, 520 }, [&] {
        test::enterSupport(*model, QStringLiteral("482913"));
        model->setRemoteFrame(sampleDesktop());
        askEndSession();
        // The dialog needs time to open and take the focus; a Tab sent earlier would land in the
        // session behind it.
        settle(100);
        sendKey(Qt::Key_Tab);
    });
    // The banner over a picture, where its shadow shows.
    shoot("35-session-reconnecting-over-picture", { 1000, 640 }, [&] {
        // Closes the question of shot 34 and leaves its picture in place for the banner to lie
        // over.
        model->alerts()->answer(-1);
        SessionTestSeam::setIsReconnecting(*model, true);
    });

    // The send-files chooser on a folder of its own, a folder and a file ticked, in both
    // languages at the smallest and a wide window.
    QTemporaryDir chooserFolder;
    // A name that ends in a slash becomes a folder and the others become empty files. The files
    // need no content, as the chooser just lists them. The temporary folder is removed with its
    // content when main ends.
    for (const char* name : { "Documents/", "Pictures/", "budget-2024.csv", "notes.txt", "report-2024.pdf",
             "setup.exe", "server.key" }) {
        const QString path = chooserFolder.filePath(QString::fromLatin1(name));
        if (path.endsWith(QLatin1Char('/')))
            QDir().mkpath(path);
        else
            QFile(path).open(QIODevice::WriteOnly);
    }
    // The chooser may be absent, so it is checked before each use; the pictures are then taken
    // without it.
    QObject* chooser = content->findChild<QObject*>(QStringLiteral("fileChooser"));
    for (const char* code : { "en", "ko" }) {
        for (const QSize size : { QSize(760, 520), QSize(1400, 800) }) {
            const QString name
                = QStringLiteral("45-file-chooser-%1-%2").arg(QLatin1String(code)).arg(size.width());
            shoot(qPrintable(name), size, [&] {
                model->alerts()->answer(-1);
                SessionTestSeam::setIsReconnecting(*model, false);
                language->setCode(QString::fromLatin1(code));
                // The chooser is opened and filled in the first round and stays open for the other
                // three. Going through the steps again would call toggle a second time and untick
                // both entries.
                if (!chooser || chooser->property("opened").toBool())
                    return;
                model->fileTransfer()->chooseFilesToSend();
                settle(300);
                // A function written in QML takes its parameters as QVariant, so the URL has to be
                // wrapped in one for the call to find it. The wait before this lets the dialog
                // finish opening.
                QMetaObject::invokeMethod(
                    chooser, "openFolder", Q_ARG(QVariant, QUrl::fromLocalFile(chooserFolder.path())));
                for (const char* picked : { "Documents", "report-2024.pdf" }) {
                    QMetaObject::invokeMethod(chooser, "toggle",
                        Q_ARG(QVariant,
                            QUrl::fromLocalFile(chooserFolder.filePath(QString::fromLatin1(picked)))));
                }
            });
        }
    }
    if (chooser)
        QMetaObject::invokeMethod(chooser, "close");

    // The drawing overlay, the chat sheet and the account sheets (windows of their own).
    const auto draw = [&](const char* stroke, const char* tool, const char* author, const char* name,
                          std::initializer_list<QPointF> points) {
        // Feeds the points in as a remote side would: the first begins the stroke and the others
        // append to it under the same stroke id, each with a message id of its own. For s1, five
        // points become one begin and four appends.
        bool first = true;
        for (const QPointF& point : points) {
            DrawingPayload payload;
            payload.messageId = ViewerModel::newRequestId();
            payload.strokeId = QString::fromLatin1(stroke);
            payload.action = QString::fromLatin1(first ? "begin" : "append");
            payload.tool = QString::fromLatin1(tool);
            payload.authorId = QString::fromLatin1(author);
            payload.authorDisplayName = QString::fromUtf8(name);
            payload.x = point.x();
            payload.y = point.y();
            payload.thickness = 4;
            model->drawing()->applyRemoteDrawing(payload);
            first = false;
        }
    };
    shoot("40-drawing-overlay", { 1000, 640 }, [&] {
        model->alerts()->answer(-1);
        content->setProperty("pendingPowerAction", QVariant());
        SessionTestSeam::setIsReconnecting(*model, false);
        test::enterSupport(*model, QStringLiteral("482913"));
        model->setRemoteFrame(sampleDesktop());
        language->setCode(QStringLiteral("en"));
        // The three monitors of the detached shots do not fit the single sample desktop shown
        // here, so their geometry is cleared before the strokes are placed.
        MonitorsTestSeam::setDrawingScreenInfo(*model->monitors(), std::nullopt);
        draw("s1", "pen", "client:DEMO-PC", "Demo user",
            { { 0.2, 0.3 }, { 0.25, 0.35 }, { 0.3, 0.33 }, { 0.35, 0.4 }, { 0.4, 0.38 } });
        draw("s2", "rectangle", "viewer:kim", "Kim (support)", { { 0.55, 0.25 }, { 0.8, 0.5 } });
        draw("s3", "arrow", "viewer:kim", "Kim (support)", { { 0.5, 0.8 }, { 0.62, 0.6 } });
        // Another name of blanks, this time to see how a stroke is labelled when its author's name
        // has nothing to read.
        draw("s4", "pen", "viewer:lee", "   ", { { 0.1, 0.7 }, { 0.3, 0.75 } });
    });
    shoot("41-chat", { 1000, 640 }, [&] {
        model->chat()->sendChatMessage(
            QStringLiteral("Hello, I can see your screen now. Which window should I look at?"));
        // The answer comes in through the model's own entry for clipboard payloads, so it passes
        // the same handling as a received one. The markup in it has to appear as plain text.
        model->handleClipboardPayload(
            ClipboardPayload { QStringLiteral("session_chat"), QStringLiteral("client"), QStringLiteral("r1"),
                QString(), QStringLiteral("The one with the report. <b>Not bold</b> <img src=\"x.png\">"),
                QStringLiteral("Demo user"), 0, false });
        model->chat()->sendChatMessage(QStringLiteral("Thanks!"));
        // No socket here: the lines are shown as gone, as a session shows them.
        for (const SessionChatMessage& line : model->chat()->chatMessages()) {
            // Delivery belongs to the lines written here; the one that came from the other side
            // has none to show.
            if (line.local)
                test::ChatTestSeam::setDelivery(*model->chat(), line.id, ChatLineDelivery::sent);
        }
        // The receipt carries the id of the first line, so the picture can show a read line next
        // to one that is merely sent.
        model->handleClipboardPayload(
            ClipboardPayload { QStringLiteral("session_chat_read"), QStringLiteral("viewer"),
                model->chat()->chatMessages().first().id, QString(), std::nullopt, QString(), 0, false });
        content->setProperty("chatDraft", QStringLiteral("One more thing"));
        model->chat()->openChatPanel();
    });
    // For sheets that the view creates when a flag is set and deletes when it is cleared. Deferred
    // deletes are sent by hand, because processEvents, on which settle relies, does not deliver
    // them. The sheet is then looked up, filled through its rules object, given time to lay out,
    // and grabbed from its own window.
    const auto shootSheet = [&](const char* name, const char* windowName,
                                const std::function<void(QObject&)>& fill) {
        // A sheet closed before is gone first: it would be found in place of the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle(400);
        auto* sheet = content->findChild<QQuickWindow*>(QString::fromLatin1(windowName));
        if (!sheet) {
            std::fprintf(stderr, "no %s\n", windowName);
            ++failures;
            return;
        }
        // The window exposes its rules object through the property "sheet"; the fill function
        // works on that object and never on the controls.
        if (QObject* rules = sheet->property("sheet").value<QObject*>())
            fill(*rules);
        settle(400);
        const QString path = out + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png");
        if (!sheet->grabWindow().save(path)) {
            std::fprintf(stderr, "could not save %s\n", qPrintable(path));
            ++failures;
            return;
        }
        std::printf("%s\n", qPrintable(path));
    };
    // The account sheets belong to the login screen, so the chat, the session and the sign-in are
    // ended before the first of them is opened.
    model->chat()->closeChatPanel();
    SessionTestSeam::setIsSupportActive(*model, false);
    SignInTestSeam::setIsAuthenticated(*model, false);
    window->resize(490, 485);
    model->signIn()->setShowsAccountRegistration(true);
    shootSheet("42-account-registration", "registrationSheet", [](QObject& rules) {
        rules.setProperty("email", QStringLiteral("new.tech@example.com"));
        // Five digits, one fewer than the code in the sign-up shots below, show a code that is
        // still being typed.
        rules.setProperty("code", QStringLiteral("48291"));
    });
    model->signIn()->setShowsAccountRegistration(false);
    model->signIn()->setShowsPasswordReset(true);
    shootSheet("43-account-password-change", "passwordSheet", [](QObject& rules) {
        rules.setProperty("passwordMode", QStringLiteral("change"));
        rules.setProperty("email", QStringLiteral("tech@example.com"));
        rules.setProperty("currentPassword", QStringLiteral("old-secret"));
        // The new password and its confirmation differ just in the case of one letter, so the
        // sheet has to treat them as unequal.
        rules.setProperty("password", QStringLiteral("short"));
        rules.setProperty("confirmPassword", QStringLiteral("Short"));
    });
    model->signIn()->setShowsPasswordReset(false);

    // The account sheets' steps in both languages, and the login screen that a completed sheet
    // leaves, at a narrow and a wide window.
    for (const char* code : { "ko", "en" }) {
        const QString lang = QString::fromLatin1(code);
        language->setCode(lang);
        // The language is passed explicitly, so a status text matches the round's language
        // whatever the model would choose.
        const auto text
            = [&](const char* key) { return Localization::text(QString::fromLatin1(key), {}, lang); };
        const auto sheetRules = [](QObject& rules) { return qobject_cast<ViewerAccountSheet*>(&rules); };
        // Returns a std::string by value; c_str() on it is valid until the call it stands in has
        // ended, which covers the whole shot. For Korean the first name becomes
        // 50-account-signup-ko.
        const auto named = [&](const char* name) { return (std::string(name) + "-" + code); };
        window->resize(490, 485);
        model->signIn()->setShowsAccountRegistration(true);
        shootSheet(named("50-account-signup").c_str(), "registrationSheet", [&](QObject& rules) {
            rules.setProperty("email", QStringLiteral("new.tech@example.com"));
            rules.setProperty("code", QStringLiteral("482913"));
            test::AccountSheetTestSeam::setStatus(
                *sheetRules(rules), text("account.password_reset_code_sent"));
        });
        // Closing and opening again gives shot 51 a new sheet, so nothing typed or reported in
        // shot 50 carries over into it.
        model->signIn()->setShowsAccountRegistration(false);
        settle(200);
        model->signIn()->setShowsAccountRegistration(true);
        shootSheet(named("51-account-signup-verified").c_str(), "registrationSheet", [&](QObject& rules) {
            rules.setProperty("email", QStringLiteral("new.tech@example.com"));
            rules.setProperty("code", QStringLiteral("482913"));
            // The order follows a user's way through the sheet: address and code, then the
            // verification, then the password and the terms.
            test::AccountSheetTestSeam::setVerified(
                *sheetRules(rules), QStringLiteral("token"), text("legacy.68e149d102db4d8e"));
            rules.setProperty("password", QStringLiteral("New-password-9"));
            rules.setProperty("confirmPassword", QStringLiteral("New-password-9"));
            rules.setProperty("termsAccepted", true);
        });
        model->signIn()->setShowsAccountRegistration(false);
        settle(200);
        model->signIn()->setShowsPasswordReset(true);
        shootSheet(named("52-account-password-reset").c_str(), "passwordSheet", [&](QObject& rules) {
            rules.setProperty("email", QStringLiteral("tech@example.com"));
            rules.setProperty("code", QStringLiteral("730154"));
            test::AccountSheetTestSeam::setVerified(
                *sheetRules(rules), QStringLiteral("token"), text("legacy.68e149d102db4d8e"));
            rules.setProperty("password", QStringLiteral("New-password-9"));
            // The confirmation lacks the final 9, so this picture shows a verified sheet whose two
            // passwords do not match yet.
            rules.setProperty("confirmPassword", QStringLiteral("New-password-"));
        });
        model->signIn()->setShowsPasswordReset(false);
        settle(200);
        // Empties the password that earlier login shots may have left in the card.
        model->signIn()->setPassword({});
        for (const int width : { 760, 1400 }) {
            const std::string size = "-" + std::to_string(width);
            shoot(named(("53-login-account-created" + size).c_str()).c_str(), { width, 485 }, [&] {
                model->signIn()->accountCompleted(
                    QStringLiteral("new.tech@example.com"), text("account.registration_completed"));
            });
            // The suffixes are joined in two steps, width and then language, as in
            // 54-login-password-changed-760-ko. At each width this message takes the place of the
            // one from shot 53.
            shoot(named(("54-login-password-changed" + size).c_str()).c_str(), { width, 485 }, [&] {
                model->signIn()->accountCompleted(
                    QStringLiteral("tech@example.com"), text("account.password_changed"));
            });
        }
    }
    settle(200);

    // The window's bindings read the model and run in the engine, so it has to go while both still
    // exist; both are destroyed only when main returns.
    delete window;
    // 0 means that every picture was saved and 2 that at least one was not; 1 is returned earlier,
    // when the main window cannot be created.
    return failures == 0 ? 0 : 2;
}
