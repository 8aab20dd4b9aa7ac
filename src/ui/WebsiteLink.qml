import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The service's web site: a globe and the site's name; opens the English pages when the display
// language is English, the main address otherwise.
AbstractButton {
    id: link

    required property var view

    readonly property string siteName: "parlorvine.app"
    readonly property url mainAddress: "https://parlorvine.app/"
    readonly property url englishAddress: "https://parlorvine.app/en/"

    padding: 0
    hoverEnabled: true
    background: null
    contentItem: RowLayout {
        spacing: 4
        SymbolImage {
            symbol: "globe"
            tint: ViewerPalette.accent
            size: 13
        }
        Text {
            text: link.siteName
            color: ViewerPalette.accent
            font.pixelSize: 12
            font.weight: Font.Medium
        }
    }
    onClicked: Qt.openUrlExternally(view.language === "en" ? englishAddress : mainAddress)

    HoverHandler { cursorShape: Qt.PointingHandCursor }
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: view.loc("website.open_help")
    FocusMark { shown: link.visualFocus }
    // Return opens the site when the ring is on it, rather than the screen's own Return.
    function activateIfFocused(event) {
        event.accepted = link.visualFocus
        if (event.accepted)
            link.clicked()
    }
    Keys.onReturnPressed: event => activateIfFocused(event)
    Keys.onEnterPressed: event => activateIfFocused(event)
}
