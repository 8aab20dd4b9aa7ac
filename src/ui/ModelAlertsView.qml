import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The questions the model asks (leave or end, replace a sign-in elsewhere, the session code to
// join, ...), one at a time: its message, its details, an optional one-line field and its
// buttons, the first button being the default. Escape answers "dismissed" (-1).
Popup {
    id: dialog

    required property var alerts
    readonly property var current: alerts ? alerts.current : ({})
    readonly property bool showing: alerts ? alerts.isShowing : false
    property bool answering: false

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(400, parent ? parent.width - 40 : 400)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 20

    function answer(button) {
        answering = true
        alerts.answer(button, field.text)
        answering = false
        if (!showing)
            close()
    }

    onShowingChanged: {
        field.text = ""
        showing ? open() : close()
    }
    Component.onCompleted: if (showing) open()
    onOpened: if (dialog.current.hasTextField) field.forceActiveFocus()
    onClosed: if (showing && !answering) alerts.answer(-1, "")

    background: Rectangle {
        radius: 12
        color: ViewerPalette.white
        border.color: ViewerPalette.border
    }

    contentItem: ColumnLayout {
        spacing: 10
        focus: true
        // The field answers Return itself; anywhere else it picks the default (first) button.
        Keys.onReturnPressed: dialog.answer(0)
        Keys.onEnterPressed: dialog.answer(0)
        Text {
            Layout.fillWidth: true
            text: dialog.current.messageText || ""
            color: ViewerPalette.text
            font.pixelSize: 14
            font.bold: true
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            visible: text.length > 0
            text: dialog.current.informativeText || ""
            textFormat: Text.PlainText
            color: ViewerPalette.text
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        TextField {
            id: field
            objectName: "alertField"
            Layout.fillWidth: true
            visible: dialog.current.hasTextField === true
            placeholderText: dialog.current.textFieldPlaceholder || ""
            inputMethodHints: Qt.ImhDigitsOnly
            onAccepted: dialog.answer(0)
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Repeater {
                // Last button leftmost, the first (default) one at the right edge.
                model: dialog.current.buttons ? dialog.current.buttons.slice().reverse() : []
                delegate: Button {
                    required property string modelData
                    required property int index
                    readonly property int button: dialog.current.buttons.length - 1 - index
                    text: modelData
                    highlighted: button === 0
                    onClicked: dialog.answer(button)
                }
            }
        }
    }
}
