#include "LaunchStep.h"
#include "model/ViewerModel.h"
#include "platform/FileManagerReveal.h"
#include "ui/SymbolIcons.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ParlorvineUiPlugin)

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Parlorvine"));
    QGuiApplication::setApplicationName(QStringLiteral("ParlorvineZazEzerid"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    parlor::ViewerModelServices services;
    services.revealInFileManager = [](const QString& path) {
        parlor::revealInFileManager(
            path, [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    };
    parlor::ViewerModel model(std::move(services));
    QQmlApplicationEngine engine;
    parlor::installSymbolIcons(engine);
    engine.setInitialProperties({ { QStringLiteral("viewerModel"), QVariant::fromValue<QObject*>(&model) } });
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/ParlorvineApp/Main.qml")));
    if (!engine.rootObjects().isEmpty()) {
        QObject* launchAlert
            = engine.rootObjects().first()->findChild<QObject*>(QStringLiteral("launchAlert"));
        QMetaObject::invokeMethod(
            &app, [launchAlert] { parlor::runLaunchStep(launchAlert); }, Qt::QueuedConnection);
    }
    return QGuiApplication::exec();
}
