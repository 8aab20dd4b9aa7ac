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
    // Many runs never ask a question: the content is made the first time one is shown.
    property bool contentNeeded: showing

    parent: Overlay.overlay
    anchors.centerIn: parent
    // Wide enough for its buttons in either language, within the window.
    readonly property real maximumWidth: parent ? parent.width - 40 : 400
    readonly property var buttonGrid: content.item ? content.item.buttonRow : null
    width: Math.min(Math.max(400, (buttonGrid ? (buttonGrid.stacked ? buttonGrid.buttonWidth : buttonGrid.rowWidth) : 0)
                                  + leftPadding + rightPadding),
                    maximumWidth)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 20

    function answer(button) {
        answering = true
        alerts.answer(button, content.item ? content.item.field.text : "")
        answering = false
        if (!showing)
            close()
    }

    onShowingChanged: {
        if (showing)
            contentNeeded = true
        if (content.item)
            content.item.field.text = ""
        showing ? open() : close()
    }
    Component.onCompleted: if (showing) open()
    onOpened: if (dialog.current.hasTextField && content.item) content.item.field.forceActiveFocus()
    onClosed: if (showing && !answering) alerts.answer(-1, "")

    // The widest face of a dialog button (the default one is bold).
    FontMetrics {
        id: buttonFont
        font.pixelSize: 13
        font.bold: true
    }

    background: Rectangle {
        radius: 12
        color: ViewerPalette.white
        border.color: ViewerPalette.border
    }

    contentItem: Loader {
        id: content
        focus: true
        active: dialog.contentNeeded
        sourceComponent: questionContent
    }
    Component {
        id: questionContent
        ColumnLayout {
            readonly property alias field: field
            readonly property alias buttonRow: buttonRow
            spacing: 10
            focus: true
            // The field answers Return itself; anywhere else it picks the default (first) button.
            Keys.onReturnPressed: dialog.answer(0)
            Keys.onEnterPressed: dialog.answer(0)
            Text {
                Layout.fillWidth: true
                text: dialog.current.messageText || ""
                textFormat: Text.PlainText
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
            // A positioner, not a layout: a GridLayout whose Repeater changes its buttons while the
            // dialog's width changes in the same pass crashes inside Qt 6.4's layout engine.
            Grid {
                id: buttonRow
                // The longest text sets the width of every button.
                readonly property real buttonWidth: {
                    let widest = 88
                    for (const text of (dialog.current.buttons || []))
                        widest = Math.max(widest, Math.ceil(buttonFont.advanceWidth(text)) + 32)
                    return widest
                }
                readonly property int count: dialog.current.buttons ? dialog.current.buttons.length : 0
                readonly property real rowWidth: count * buttonWidth + Math.max(0, count - 1) * spacing
                // Too wide for one row even at the window's width: one button under the other, each
                // as wide as the dialog.
                readonly property bool stacked: rowWidth > dialog.maximumWidth - dialog.leftPadding - dialog.rightPadding
                columns: stacked ? 1 : Math.max(1, count)
                spacing: 8
                Layout.alignment: Qt.AlignRight
                Repeater {
                    id: buttons
                    // Last button leftmost, the first (default) one at the right edge.
                    model: dialog.current.buttons ? dialog.current.buttons.slice().reverse() : []
                    delegate: DialogButton {
                        required property string modelData
                        required property int index
                        readonly property int button: dialog.current.buttons.length - 1 - index
                        width: buttonRow.stacked ? dialog.availableWidth : buttonRow.buttonWidth
                        text: modelData
                        isDefault: button === 0
                        onClicked: dialog.answer(button)
                    }
                }
            }
        }
    }
}
