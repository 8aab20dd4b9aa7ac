import QtQuick
import QtQuick.Controls
import ParlorvineUi

// A button of a dialog in the app's palette: the default one filled with the accent (or the
// recording red when it destroys something), the others white and outlined. Its row gives every
// button of a dialog the width of the longest text.
AbstractButton {
    id: button

    property bool isDefault: false
    property bool destructive: false

    objectName: "dialogButton"
    // From the text itself: the label's own implicit width follows the width the row gives it.
    implicitWidth: Math.ceil(metrics.advanceWidth) + 32
    implicitHeight: 32
    padding: 0
    hoverEnabled: true
    // Faded while it cannot act: the filled default button would otherwise look ready.
    opacity: enabled ? 1 : 0.5
    contentItem: Text {
        id: label
        text: button.text
        font.pixelSize: 13
        font.bold: button.isDefault
        color: button.isDefault ? ViewerPalette.white
                                : (button.destructive ? ViewerPalette.recording : ViewerPalette.text)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 8
        color: button.isDefault ? (button.destructive ? ViewerPalette.recording : ViewerPalette.accent)
                                : (button.hovered ? ViewerPalette.background : ViewerPalette.white)
        border.width: button.isDefault ? 0 : 1
        border.color: ViewerPalette.border
        opacity: button.pressed ? 0.75 : 1
    }
    TextMetrics {
        id: metrics
        font: label.font
        text: button.text
    }
    FocusMark { shown: button.visualFocus; radius: 10 }
    // Return presses the button the ring is on: the dialog's own Return, the default button,
    // would otherwise run another, perhaps destructive, answer than the one the user picked.
    function pressIfFocused(event) {
        event.accepted = button.visualFocus
        if (event.accepted)
            button.clicked()
    }
    Keys.onReturnPressed: event => pressIfFocused(event)
    Keys.onEnterPressed: event => pressIfFocused(event)
}
