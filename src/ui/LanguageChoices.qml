import QtQuick
import QtQuick.Controls
import ParlorvineUi

// The display-language menu's choices, above the button that opens it: Korean (named from the
// Korean table whatever the current language), then English. The current language is marked and
// is where the keys start, so that the first Down goes to the other one.
Menu {
    id: choices

    required property var view

    objectName: "languageChoices"
    y: -implicitHeight
    onAboutToShow: currentIndex = view.language === "en" ? 1 : 0
    MenuItem {
        objectName: "languageKorean"
        text: choices.view.localizedIn("language.name", "ko")
        checkable: true
        checked: choices.view.language !== "en"
        onTriggered: choices.view.setLanguage("ko")
    }
    MenuItem {
        objectName: "languageEnglish"
        text: "English"
        checkable: true
        checked: choices.view.language === "en"
        onTriggered: choices.view.setLanguage("en")
    }
}
