import QtQuick
import ParlorvineUi

// The box of a sign-in field: white, rounded, outlined, 12 points of room left and right.
Rectangle {
    default property alias content: inner.data
    // The field inside has the keyboard focus: the outline turns accent.
    property bool focused: false

    implicitHeight: 38
    color: ViewerPalette.white
    radius: 8
    border.color: focused ? ViewerPalette.accent : ViewerPalette.border
    border.width: focused ? 2 : 1

    Item {
        id: inner
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
    }
}
