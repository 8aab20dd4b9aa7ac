// The baseline of the start-up benchmark (scripts/bench-startup): the least a Qt Quick program
// does to show a window of the viewer's size, so the ratio says what the viewer adds.
#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(
        "import QtQuick\nWindow { width: 490; height: 455; visible: true; color: \"#f4f6fa\" }\n");
    return QGuiApplication::exec();
}
