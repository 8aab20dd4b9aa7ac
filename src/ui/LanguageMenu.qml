import QtQuick
import QtQuick.Controls
import ParlorvineUi

// The display-language button: its label is the current language's own name; it opens the
// menu of languages.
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
    onClicked: openMenu()
    // Return on the card signs in; on this button it opens the menu, as Space does.
    Keys.onReturnPressed: openMenu()
    Keys.onEnterPressed: openMenu()

    // The menu's file is read and the menu made when it is first opened: the sign-in window
    // shows only the button.
    property QtObject menu: null
    function openMenu() {
        if (!menu) {
            menu = Qt.createComponent(Qt.resolvedUrl("LanguageChoices.qml"))
                       .createObject(languageButton, { view: view, parent: languageButton })
        }
        menu.open()
    }
    FocusMark { shown: languageButton.visualFocus }
}
