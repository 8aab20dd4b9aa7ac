// The second baseline of the start-up benchmark (scripts/bench-startup): a login form of Qt Quick
// Controls (Basic style) in a window of the viewer's size, what the viewer's sign-in screen is
// built from, so the ratio says what the viewer adds beyond the toolkit it shows.
//
//   controls_login_form       the form in English, as it was first measured
//   controls_login_form ko    the same form showing the texts the viewer's sign-in window shows
//                             at its first start, in Korean, in the same (default) font family:
//                             laying out and shaping Korean costs more than English, and the
//                             viewer pays it, so the like-with-like baseline pays it too
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

namespace
{

const char* const englishForm = R"(import QtQuick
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
)";

// Every text of the sign-in card (header, heading, sub-heading, captions, placeholders, links,
// buttons, footer), with the card's Korean wording.
const char* const koreanForm = R"(import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    width: 490; height: 455; visible: true; color: "#f4f6fa"
    ColumnLayout {
        anchors.centerIn: parent; width: 320; spacing: 8
        RowLayout {
            ColumnLayout {
                Label { text: "Parlorvine"; font.pixelSize: 22; font.bold: true }
                Label { text: "Viewer" }
            }
            Item { Layout.fillWidth: true }
            Label { text: "parlorvine.app"; color: "#3060c0" }
        }
        Label { text: "환영합니다"; font.pixelSize: 22; font.bold: true }
        Label { text: "계정으로 로그인하고 원격 지원을 시작하세요." }
        Label { text: "아이디"; font.bold: true }
        TextField { Layout.fillWidth: true; placeholderText: "name@example.com" }
        RowLayout {
            Label { text: "비밀번호"; font.bold: true }
            Item { Layout.fillWidth: true }
            Label { text: "비밀번호 찾기/변경"; color: "#3060c0" }
        }
        TextField { Layout.fillWidth: true; placeholderText: "비밀번호"; echoMode: TextInput.Password }
        CheckBox { text: "로그인 정보 저장" }
        Button { Layout.fillWidth: true; text: "로그인"; highlighted: true }
        RowLayout {
            Label { text: "계정이 없으신가요?" }
            Label { text: "가입하기"; color: "#3060c0" }
        }
        RowLayout {
            Label { text: "한국어 \u25BE" }
            Item { Layout.fillWidth: true }
            Label { text: "1.0.0" }
        }
    }
}
)";

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine engine;
    const bool korean = argc > 1 && qstrcmp(argv[1], "ko") == 0;
    engine.loadData(korean ? koreanForm : englishForm);
    return QGuiApplication::exec();
}
