import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The floating window of a presented voice call: what the call is doing and its buttons. It
// lives exactly while the call is presented (ContentView makes it); ending the call takes it
// away, so its close box only asks the call to end. Staying on top is up to the window system
// (Wayland compositors may ignore the hint).
Window {
    id: panel

    required property var call

    readonly property string language: ViewerLanguage.code
    function loc(key) { return language.length >= 0 ? call.text(key) : key }

    readonly property string statusText: call.state === "incoming" ? loc("Call_Incoming")
                                       : call.state === "waiting" ? loc("Call_Waiting")
                                       : call.state === "starting" ? loc("Call_Starting")
                                       : call.muted ? loc("Call_Muted") : loc("Call_Active")
    readonly property string endTitle: call.state === "incoming" ? loc("Call_Decline")
                                     : call.state === "active" ? loc("Call_End") : loc("Call_Cancel")

    title: loc("Call_Title")
    flags: Qt.Tool | Qt.WindowStaysOnTopHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    width: 430
    height: 185
    minimumWidth: 430
    maximumWidth: 430
    minimumHeight: 185
    maximumHeight: 185
    color: ViewerPalette.background

    function bringToFront() {
        panel.raise()
        panel.requestActivate()
    }

    Component.onCompleted: {
        panel.x = panel.screen.virtualX + (panel.screen.width - panel.width) / 2
        panel.y = panel.screen.virtualY + (panel.screen.height - panel.height) / 2
        panel.show()
        bringToFront()
    }

    onClosing: (close) => {
        close.accepted = false
        call.windowShouldClose()
    }

    Connections {
        target: panel.call
        function onRaiseRequested() { panel.bringToFront() }
        function onConfirmingEndChanged() {
            if (panel.call.confirmingEnd)
                endConfirmation.open()
            else
                endConfirmation.close()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 24

        Label {
            objectName: "callStatus"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.WordWrap
            text: panel.statusText
            color: ViewerPalette.text
        }
        RowLayout {
            Layout.alignment: Qt.AlignVCenter
            Button {
                objectName: "acceptButton"
                visible: panel.call.state === "incoming"
                text: panel.loc("Call_Accept")
                onClicked: panel.call.acceptCall()
            }
            Button {
                objectName: "muteButton"
                visible: panel.call.state === "active"
                text: panel.call.muted ? panel.loc("Call_Unmute") : panel.loc("Call_Mute")
                onClicked: panel.call.toggleMute()
            }
            Button {
                id: endButton
                objectName: "endButton"
                text: panel.endTitle
                onClicked: panel.call.endCall(true, "Call_Ended")
            }
        }
        Item { Layout.fillHeight: true }
    }

    Shortcut {
        sequence: "Esc"
        enabled: !endConfirmation.visible
        onActivated: endButton.clicked()
    }

    // The toolbar's end command asks here first; the panel's own End button does not.
    Dialog {
        id: endConfirmation
        objectName: "endConfirmation"
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        onRejected: panel.call.answerEndConfirmation(false)
        contentItem: Label {
            text: panel.loc("Call_ConfirmEnd")
            color: ViewerPalette.text
        }
        // A plain row: a DialogButtonBox laid these out before their widths settled and overlapped
        // them, so a click on Continue's centre landed on End.
        footer: Item {
            implicitWidth: endChoices.implicitWidth + 24
            implicitHeight: endChoices.implicitHeight + 12
            RowLayout {
                id: endChoices
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.top: parent.top
                spacing: 8
                Button {
                    objectName: "continueButton"
                    text: panel.loc("Call_Continue")
                    onClicked: panel.call.answerEndConfirmation(false)
                }
                Button {
                    objectName: "confirmEndButton"
                    text: panel.loc("Call_End")
                    onClicked: panel.call.answerEndConfirmation(true)
                }
            }
        }
    }
}
