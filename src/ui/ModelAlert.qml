import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// An alert of the main window, shown while `shown` is true: a title, a message, an optional
// action button and the cancel button. Any way of closing it other than the action (the cancel
// button, Escape) counts as `dismissed`; the model taking the alert away does not.
Popup {
    id: alert

    required property var view
    property bool shown: false
    property string title
    property string message
    property string acceptText
    property bool acceptDestructive: false
    property string cancelText
    signal accepted()
    signal dismissed()

    property bool acting: false
    // The window keeps several alerts that most sessions never show: each builds its content the
    // first time it is shown, not with the window.
    property bool contentNeeded: shown

    parent: Overlay.overlay
    anchors.centerIn: parent
    // Wide enough for its buttons in either language, within the window.
    width: Math.min(Math.max(380, (content.item ? content.item.buttonsWidth : 0) + leftPadding + rightPadding),
                    parent ? parent.width - 40 : 380)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 20

    onShownChanged: {
        if (shown)
            contentNeeded = true
        shown ? open() : close()
    }
    Component.onCompleted: if (shown) open()
    onClosed: {
        if (!acting && shown)  // closed by the user, not because the model took it away
            dismissed()
        acting = false
    }

    background: Rectangle {
        radius: 12
        color: ViewerPalette.white
        border.color: ViewerPalette.border
    }

    // Return answers with the default button: the action, unless it destroys something.
    function answerDefault() {
        if (acceptText.length > 0 && !acceptDestructive) {
            acting = true
            close()
            accepted()
        } else {
            close()
        }
    }

    contentItem: Loader {
        id: content
        focus: true
        active: alert.contentNeeded
        sourceComponent: alertContent
    }
    Component {
        id: alertContent
        ColumnLayout {
            readonly property real buttonsWidth: buttonRow.implicitWidth
            spacing: 12
            focus: true
            Keys.onReturnPressed: alert.answerDefault()
            Keys.onEnterPressed: alert.answerDefault()
            Text {
                Layout.fillWidth: true
                text: alert.title
                textFormat: Text.PlainText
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
                id: buttonRow
                readonly property real buttonWidth: Math.max(88, cancelButton.implicitWidth,
                                                             acceptButton.visible ? acceptButton.implicitWidth : 0)
                Layout.alignment: Qt.AlignRight
                spacing: 8
                DialogButton {
                    id: cancelButton
                    Layout.preferredWidth: buttonRow.buttonWidth
                    text: alert.cancelText
                    isDefault: acceptButton.visible ? alert.acceptDestructive : true
                    onClicked: alert.close()
                }
                DialogButton {
                    id: acceptButton
                    Layout.preferredWidth: buttonRow.buttonWidth
                    visible: alert.acceptText.length > 0
                    text: alert.acceptText
                    isDefault: !alert.acceptDestructive
                    destructive: alert.acceptDestructive
                    onClicked: {
                        alert.acting = true
                        alert.close()
                        alert.accepted()
                    }
                }
            }
        }
    }
}
