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
    // For a button of fixed width: a title too long for it is drawn smaller.
    property bool shrinksTitle: false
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

    contentItem: RowLayout {
        spacing: 5
        SymbolImage {
            visible: button.symbol.length > 0
            symbol: button.symbol
            tint: hoverStyle.foreground
            size: 14
        }
        Text {
            Layout.maximumWidth: button.shrinksTitle ? button.availableWidth - (button.symbol.length > 0 ? 19 : 0)
                                                     : Number.POSITIVE_INFINITY
            fontSizeMode: button.shrinksTitle ? Text.HorizontalFit : Text.FixedSize
            minimumPixelSize: 8
            text: button.text
            color: hoverStyle.foreground
            font.pixelSize: 11
            font.weight: button.font.bold ? Font.Bold : Font.Medium
            verticalAlignment: Text.AlignVCenter
        }
    }
    background: Rectangle {
        radius: 7
        color: hoverStyle.fill
        border.color: hoverStyle.border
        border.width: 1
    }
    onClicked: if (acceptsPresses) activated()
}
