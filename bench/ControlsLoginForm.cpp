// The second baseline of the start-up benchmark (scripts/bench-startup): a login form of Qt Quick
// Controls (Basic style) in a window of the viewer's size, what the viewer's sign-in screen is
// built from, so the ratio says what the viewer adds beyond the toolkit it shows.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    width: 490; height: 455; visible: true; color: "#f4f6fa"
    ColumnLayout {
        anchors.centerIn: parent; width: 320; spacing: 12
        Label { text: "Sign in"; font.pixelSize: 22; font.bold: true }
        TextField { Layout.fillWidth: true; placeholderText: "ID" }
        TextField { Layout.fillWidth: true; placeholderText: "Password"; echoMode: TextInput.Password }
        CheckBox { text: "Remember me" }
        Button { Layout.fillWidth: true; text: "Sign In"; highlighted: true }
        Label { text: "Forgot your password?"; color: "#3060c0" }
    }
}
)");
    return QGuiApplication::exec();
}
