import QtQuick
import QtQuick.Controls
import ParlorvineUi

// A plain button that reads as a link: coloured text, no frame, the whole text clickable.
AbstractButton {
    id: link

    property color color: ViewerPalette.accent
    property int pixelSize: 12
    property int weight: Font.Normal

    padding: 0
    hoverEnabled: true
    contentItem: Text {
        text: link.text
        color: link.color
        font.pixelSize: link.pixelSize
        font.weight: link.weight
        verticalAlignment: Text.AlignVCenter
        opacity: link.pressed ? 0.6 : 1
    }
    background: null
    HoverHandler { cursorShape: Qt.PointingHandCursor }
    FocusMark { shown: link.visualFocus }
    // Return follows the link the ring is on; the screen's own Return (sign in) would otherwise
    // run instead of what the user picked.
    function activateIfFocused(event) {
        event.accepted = link.visualFocus
        if (event.accepted)
            link.clicked()
    }
    Keys.onReturnPressed: event => activateIfFocused(event)
    Keys.onEnterPressed: event => activateIfFocused(event)
}
