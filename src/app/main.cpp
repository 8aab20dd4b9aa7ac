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

    parlor::ViewerModel model;
    QQmlApplicationEngine engine;
    parlor::installSymbolIcons(engine);
    engine.setInitialProperties({ { QStringLiteral("viewerModel"), QVariant::fromValue<QObject*>(&model) } });
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/ParlorvineApp/Main.qml")));
    return QGuiApplication::exec();
}
