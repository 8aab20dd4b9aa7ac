import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// One row of a toolbar menu: its title over the menu's whole width, the whole row taking the
// click; `current` puts the check mark before the title.
AbstractButton {
    id: row

    property bool current: false
    property color textColor: ViewerPalette.text

    Layout.fillWidth: true
    implicitWidth: label.implicitWidth + leftPadding + rightPadding
    implicitHeight: Math.max(28, label.implicitHeight)
    leftPadding: 8
    rightPadding: 8
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true

    contentItem: Text {
        id: label
        text: (row.current ? "\u2713 " : "") + row.text
        color: row.textColor
        font.pixelSize: 12
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideNone
    }
    background: Rectangle {
        color: row.hovered && row.enabled ? ViewerPalette.withOpacity(ViewerPalette.accent, 0.08) : "transparent"
        radius: 4
    }
    // From the keyboard: Tab rings the row inside the menu's frame, Space or Return picks it.
    FocusMark { shown: row.visualFocus; inset: 1; radius: 4 }
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()
}
