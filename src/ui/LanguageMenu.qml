import QtQuick
import QtQuick.Controls
import ParlorvineUi

// The display-language menu: its label is the current language's own name; the first item is
// Korean (named from the Korean table whatever the current language), the second English.
AbstractButton {
    id: languageButton

    required property var view

    padding: 0
    hoverEnabled: true
    background: null
    contentItem: Text {
        text: view.loc("language.name") + " \u25BE"
        color: ViewerPalette.secondaryText
        font.pixelSize: 11
        verticalAlignment: Text.AlignVCenter
    }
    onClicked: menu.open()
    // Return on the card signs in; on this button it opens the menu, as Space does.
    Keys.onReturnPressed: menu.open()
    Keys.onEnterPressed: menu.open()

    Menu {
        id: menu
        objectName: "languageChoices"
        y: -implicitHeight
        MenuItem {
            text: view.localizedIn("language.name", "ko")
            onTriggered: view.setLanguage("ko")
        }
        MenuItem {
            text: "English"
            onTriggered: view.setLanguage("en")
        }
    }
    FocusMark { shown: languageButton.visualFocus }
}
