import QtQuick
import QtQuick.Layouts
import ParlorvineUi

// The footer of the home and session screens: joining another session, the language menu and
// the version label.
RowLayout {
    id: footer

    required property var view
    property int versionWidth: 92

    spacing: 8

    TextLink {
        text: view.loc("legacy.2d87f1b8680a4629")
        color: ViewerPalette.secondaryText
        pixelSize: 11
        onClicked: view.viewerModel.promptForSessionCode()
    }
    Item { Layout.fillWidth: true }
    LanguageMenu { view: footer.view }
    Text {
        Layout.preferredWidth: footer.versionWidth
        text: ViewerVersion.text
        horizontalAlignment: Text.AlignRight
        color: ViewerPalette.secondaryText
        font.pixelSize: 11
    }
}
