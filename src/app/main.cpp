#include "core/Clock.h"
#include "direct/P2PDirectTransport.h"
#include "model/ViewerModel.h"
#include "ui/SymbolIcons.h"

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
    services.directTransportFactory = [options = parlor::DirectTransportOptions::fromEnvironment()] {
        return std::make_shared<parlor::P2PDirectTransport>(parlor::Clock::system(), options);
    };
    parlor::ViewerModel model(std::move(services));
    QQmlApplicationEngine engine;
    parlor::installSymbolIcons(engine);
    engine.setInitialProperties({ { QStringLiteral("viewerModel"), QVariant::fromValue<QObject*>(&model) } });
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/ParlorvineApp/Main.qml")));
    return QGuiApplication::exec();
}
