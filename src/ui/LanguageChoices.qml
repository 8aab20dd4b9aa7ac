import QtQuick
import QtQuick.Controls
import ParlorvineUi

// The display-language menu's choices, above the button that opens it: Korean (named from the
// Korean table whatever the current language), then English.
Menu {
    required property var view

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
