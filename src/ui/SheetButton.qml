import QtQuick
import QtQuick.Controls
import ParlorvineUi

// A button of a sheet: outlined on white, or filled with the accent when it is the sheet's
// prominent one; an optional symbol before its text (or alone).
AbstractButton {
    id: button

    property bool prominent: false
    property string symbol

    implicitWidth: row.implicitWidth + (text.length > 0 ? 24 : 16)
    implicitHeight: 28
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    opacity: enabled ? 1 : 0.45

    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 5
            SheetGlyph {
                anchors.verticalCenter: parent.verticalCenter
                visible: button.symbol.length > 0
                symbol: button.symbol
                size: 14
                tint: button.prominent ? ViewerPalette.white : ViewerPalette.text
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: text.length > 0
                text: button.text
                font.pixelSize: 12
                font.weight: button.prominent ? Font.DemiBold : Font.Normal
                color: button.prominent ? ViewerPalette.white : ViewerPalette.text
            }
        }
    }
    background: Rectangle {
        radius: 6
        color: button.prominent ? ViewerPalette.accent
                                : (button.hovered ? ViewerPalette.background : ViewerPalette.white)
        border.width: button.prominent ? 0 : 1
        border.color: ViewerPalette.border
        opacity: button.pressed ? 0.75 : 1
    }
    FocusMark { shown: button.visualFocus; radius: 8 }
}
