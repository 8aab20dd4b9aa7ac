import QtQuick
import QtQuick.Layouts
import ParlorvineUi

// The line between two groups of a toolbar menu.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: ViewerPalette.border
}
