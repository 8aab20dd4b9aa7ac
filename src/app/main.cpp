#include "DetachedMonitorWindowController.h"
#include "LaunchStep.h"
#include "MacAutoUpdater.h"
#include "RenderBackend.h"
#include "TerminationSignals.h"
#include "core/Clock.h"
#include "core/LargeBlocks.h"
#include "direct/P2PDirectTransport.h"
#include "model/ViewerModel.h"
#include "platform/FileManagerReveal.h"
#include "ui/SymbolIcons.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ParlorvineUiPlugin)

int main(int argc, char* argv[])
{
    parlor::keepLargeBlocksInTheHeap();
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Parlorvine"));
    QGuiApplication::setApplicationName(QStringLiteral("ParlorvineZazEzerid"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    parlor::chooseSceneGraphBackend();

    // The windows of detached monitors are made in the engine once both exist.
    QQmlApplicationEngine* windowEngine = nullptr;
    parlor::ViewerModel* windowModel = nullptr;
    parlor::ViewerModelServices services;
    services.directTransportFactory = [options = parlor::DirectTransportOptions::fromEnvironment()] {
        return std::make_shared<parlor::P2PDirectTransport>(parlor::Clock::system(), options);
    };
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
