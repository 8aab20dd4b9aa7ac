import QtQuick
import ParlorvineUi

// The keyboard-focus ring of a control: an accent outline just outside its parent, shown while
// `shown` holds (the parent's keyboard focus, by default).
Rectangle {
    property bool shown: parent ? parent.activeFocus : false
    property int inset: -3

    anchors.fill: parent
    anchors.margins: inset
    radius: 6
    color: "transparent"
    border.color: ViewerPalette.accent
    border.width: 2
    visible: shown
    z: 10
}
