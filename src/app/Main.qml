import QtQuick
import QtQuick.Controls

// The main window; the login screen stands here until the screens are built.
ApplicationWindow {
    width: 490
    height: 455
    visible: true
    title: "Parlorvine"

    Label {
        anchors.centerIn: parent
        text: "Parlorvine Viewer"
        font.pixelSize: 22
    }
}
