#include "DetachedMonitorWindowController.h"
#include "LaunchStep.h"
#include "MacAutoUpdater.h"
#include "RenderBackend.h"
#include "TerminationSignals.h"
#include "audio/AudioModule.h"
#include "core/Clock.h"
#include "core/LargeBlocks.h"
#include "core/ParlorError.h"
#include "direct/DirectTransport.h"
#include "direct/DirectTransportPreload.h"
#include "model/KeyringCredentials.h"
#include "model/ViewerModel.h"
#include "platform/DesktopEntry.h"
#include "platform/FileManagerReveal.h"
#include "ui/SymbolIcons.h"
#include "video/VideoCodecs.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QThreadPool>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ParlorvineUiPlugin)

namespace
{
constexpr int firstFrameDeadlineMs = 5000;
}

int main(int argc, char* argv[])
{
    parlor::TerminationSignals::blockInEveryThread();
    parlor::keepLargeBlocksInTheHeap();
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Parlorvine"));
    QGuiApplication::setApplicationName(QStringLiteral("ParlorvineZazEzerid"));
    // The Wayland application id: the desktop matches windows to the desktop entry by it.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(parlor::desktopEntryName));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    parlor::chooseSceneGraphBackend();

    // The windows of detached monitors are made in the engine once both exist.
    QQmlApplicationEngine* windowEngine = nullptr;
    parlor::ViewerModel* windowModel = nullptr;
    parlor::ViewerModelServices services;
    // The direct road comes from a module that is loaded, with GStreamer, on a worker thread once
    // the first frame is shown. Without it sessions go through the relay alone, which the user is
    // told once.
    services.directTransportFactory = [options = parlor::DirectTransportOptions::fromEnvironment(),
                                          &windowModel]() -> std::shared_ptr<parlor::DirectTransport> {
        // Why it could not be loaded is in the diagnostic log; the user is told in our words.
        const auto tellUnavailable = [&windowModel] {
            static bool told = false;
            if (std::exchange(told, true) || !windowModel)
                return;
            QMetaObject::invokeMethod(
                windowModel,
                [model = windowModel] {
                    model->alerts()->presentError(
                        parlor::ParlorError(QStringLiteral("error.direct_unavailable")));
                },
                Qt::QueuedConnection);
        };
        return parlor::makePreloadedDirectTransport(
            parlor::preloadDirectTransportModule(),
            [options](const parlor::DirectTransportModule& direct) {
                return direct.makeTransport(parlor::Clock::system(), options);
            },
            tellUnavailable);
    };
    // The remembered sign-in is read once the login window has shown its first frame: opening
    // the keyring must not hold the window back.
    const parlor::OneShot<bool> firstFrameShown;
    services.credentials = parlor::makeKeyringCredentialStore(firstFrameShown);
    services.makeDetachedMonitorWindow
        = [&windowEngine, &windowModel](const parlor::MonitorInfoPayload& monitor, bool maximize) {
              return parlor::DetachedMonitorWindowController::forModel(
                  *windowEngine, *windowModel, monitor, maximize);
          };
    services.revealInFileManager = [](const QString& path, std::function<void()> couldNotShow) {
        parlor::revealInFileManager(path, [couldNotShow](const QString& folder) {
            parlor::openFolderWithDefaultHandler(folder, [couldNotShow](bool opened) {
                if (!opened)
                    couldNotShow();
            });
        });
    };
    parlor::ViewerModel model(std::move(services));
    parlor::TerminationSignals terminationSignals;
    parlor::leaveAndQuitOnTermination(terminationSignals, model);
    QQmlApplicationEngine engine;
    windowEngine = &engine;
    windowModel = &model;
    parlor::installSymbolIcons(engine);
    engine.setInitialProperties({ { QStringLiteral("viewerModel"), QVariant::fromValue<QObject*>(&model) } });
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/ParlorvineApp/Main.qml")));
    auto* firstWindow = engine.rootObjects().isEmpty()
        ? nullptr
        : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    const auto showFirstFrame = [firstFrameShown] {
        firstFrameShown.deliver(true);
        // What a session needs that the sign-in screen does not, loaded on worker threads while the
        // user types: the direct module with GStreamer, the codecs of the first picture, and the
        // sound of the chime that greets the session (loaded on the main thread, it would hold
        // the answer to the agent's key back by its libraries' load).
        parlor::preloadDirectTransportModule();
        QThreadPool::globalInstance()->start([] { parlor::videoCodecs(); });
        QThreadPool::globalInstance()->start([] { parlor::audioModule(); });
    };
    if (firstWindow) {
        // Emitted on the render thread; delivered on the main one.
        QObject::connect(firstWindow, &QQuickWindow::frameSwapped, &app, showFirstFrame,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        // A window that never shows (no display) must not keep the sign-in from being read.
        QTimer::singleShot(firstFrameDeadlineMs, &app, showFirstFrame);
    } else {
        showFirstFrame();
    }
    // Created by the launch step when the program runs from ~/Applications; lives until the end.
    std::unique_ptr<parlor::MacAutoUpdater> autoUpdater;
    if (!engine.rootObjects().isEmpty()) {
        QObject* window = engine.rootObjects().first();
        QObject* launchAlert = window->findChild<QObject*>(QStringLiteral("launchAlert"));
        const auto startUpdater = [&autoUpdater, &model, window](
                                      const QString& root, const parlor::BundleInfo& bundle) {
            autoUpdater = std::make_unique<parlor::MacAutoUpdater>(root, bundle, model);
            window->setProperty("updateDriver", QVariant::fromValue<QObject*>(&autoUpdater->userDriver()));
            autoUpdater->startUpdater();
        };
        QMetaObject::invokeMethod(
            &app, [launchAlert, startUpdater] { parlor::runLaunchStep(launchAlert, startUpdater); },
            Qt::QueuedConnection);
    }
    return QGuiApplication::exec();
}
