import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// One button of the session toolbar: a symbol and a title on a rounded, bordered fill that
// answers to the pointer (ToolbarHoverStyle). `acceptsPresses` false keeps the enabled look
// while ignoring presses.
AbstractButton {
    id: button

    property string symbol
    property bool selected: false
    property var selectedColor: undefined
    property bool acceptsPresses: true
    signal activated()

    implicitHeight: 30
    leftPadding: 10
    rightPadding: 10
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true
    // Reached by Tab; a click leaves the keys where they were (on the remote screen).
    focusPolicy: Qt.TabFocus
    opacity: hoverStyle.opacity

    ToolbarHoverStyle {
        id: hoverStyle
        selectedColor: button.selectedColor
        selected: button.selected
        enabled: button.enabled
        hovered: button.hovered
    }

    // Centred, so that a button wider than its content (the end/leave button) keeps the title in
    // its middle.
    contentItem: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
        RowLayout {
            id: content
            anchors.centerIn: parent
            spacing: 5
            SymbolImage {
                visible: button.symbol.length > 0
                symbol: button.symbol
                tint: hoverStyle.foreground
                size: 14
            }
            Text {
                objectName: "title"
                text: button.text
                color: hoverStyle.foreground
                font.pixelSize: 11
                font.weight: button.font.bold ? Font.Bold : Font.Medium
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
    background: Rectangle {
        radius: 7
        color: hoverStyle.fill
        border.color: hoverStyle.border
        border.width: 1
    }
    FocusMark { shown: button.visualFocus; radius: 9 }
    onClicked: if (acceptsPresses) activated()
    // Return is the main key everywhere else; on a focused button it works it as Space does.
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
}
