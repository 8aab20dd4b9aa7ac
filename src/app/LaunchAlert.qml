import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The alerts of the launch step (the offer to move into the Applications folder, its failure):
// a title, a message and one or two buttons. `answered` gives the index of the chosen button;
// Escape chooses the last one, the way out.
Popup {
    id: alert

    property string title
    property string message
    property var buttons: []
    property int defaultButton: 0
    signal answered(int index)

    property bool answering: false
    // Most starts never show it: its content is made the first time it is presented.
    property bool contentNeeded: false

    function present(title, message, buttons) {
        contentNeeded = true
        alert.title = title
        alert.message = message
        alert.buttons = buttons
        answering = false
        open()
    }

    function choose(index) {
        answering = true
        close()
        answered(index)
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(400, parent ? parent.width - 40 : 400)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 20

    onClosed: if (!answering) answered(buttons.length - 1)

    background: Rectangle {
        radius: 12
        color: ViewerPalette.white
        border.color: ViewerPalette.border
    }

    contentItem: Loader {
        focus: true
        active: alert.contentNeeded
        sourceComponent: alertContent
    }
    Component {
        id: alertContent
        ColumnLayout {
            spacing: 12
            // Return takes the default button unless Tab moved the focus to another one.
            focus: true
            Keys.onReturnPressed: alert.choose(alert.defaultButton)
            Keys.onEnterPressed: alert.choose(alert.defaultButton)
            Text {
                Layout.fillWidth: true
                text: alert.title
                color: ViewerPalette.text
                font.pixelSize: 14
                font.bold: true
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                visible: text.length > 0
                text: alert.message
                textFormat: Text.PlainText
                color: ViewerPalette.text
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                Repeater {
                    model: alert.buttons.length
                    // Right to left, the first button (the default) rightmost.
                    Button {
                        required property int index
                        readonly property int choice: alert.buttons.length - 1 - index
                        objectName: "launchAlertButton" + choice
                        text: alert.buttons[choice]
                        palette.button: choice === alert.defaultButton ? ViewerPalette.accent : ViewerPalette.white
                        palette.buttonText: choice === alert.defaultButton ? ViewerPalette.white : ViewerPalette.text
                        Keys.onReturnPressed: alert.choose(choice)
                        Keys.onEnterPressed: alert.choose(choice)
                        onClicked: alert.choose(choice)
                    }
                }
            }
        }
    }
}
