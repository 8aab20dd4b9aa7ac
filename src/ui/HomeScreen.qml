import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// After sign-in, with no support running: the session code for the remote person, the button
// that opens or ends the session socket, the status, the listen-by-default setting, the footer.
Rectangle {
    id: home

    required property var view
    readonly property var model: view.viewerModel
    readonly property bool hasCode: model.session.formattedSessionCode.length > 0

    objectName: "homeScreen"
    color: ViewerPalette.background
    implicitWidth: 540
    implicitHeight: 200

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 10
        spacing: 0

        // title bar
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 26
            Text {
                anchors.centerIn: parent
                text: "Parlorvine Viewer"
                color: ViewerPalette.text
                font.pixelSize: 17
                font.bold: true
            }
            WebsiteLink {
                view: home.view
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        // session code and the session button
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 10
            spacing: 8
            Rectangle {
                Layout.preferredWidth: 190
                Layout.preferredHeight: 50
                color: ViewerPalette.white
                radius: 9
                border.color: ViewerPalette.border
                border.width: 1
                Text {
                    objectName: "sessionCodeText"
                    anchors.centerIn: parent
                    text: model.session.isSessionEnded ? view.loc("legacy.cd96bc2c2923475c")
                        : home.hasCode ? model.session.formattedSessionCode : view.loc("legacy.8f3df99948f6c52c")
                    color: home.hasCode ? ViewerPalette.text : ViewerPalette.secondaryText
                    font.pixelSize: 27
                    font.bold: true
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 12
                    width: Math.min(implicitWidth, 176)
                    horizontalAlignment: Text.AlignHCenter
                }
            }
            AbstractButton {
                id: sessionButton
                objectName: "sessionButton"
                Layout.preferredWidth: 120
                Layout.preferredHeight: 50
                FocusMark { shown: sessionButton.visualFocus; radius: 12 }
                enabled: !model.isBusy
                opacity: enabled ? 1 : 0.6
                background: Rectangle {
                    radius: 10
                    color: ViewerPalette.accent
                }
                contentItem: Text {
                    text: view.loc(model.session.isSessionConnected ? "legacy.61a9de83590f666c"
                                 : model.session.isSessionEnded ? "legacy.1f91f00eee24cfad" : "legacy.478fa1f3d9bd3124")
                    color: ViewerPalette.white
                    font.pixelSize: 16
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 10
                }
                // Read when pressed, not when drawn: a press after the socket came up ends it.
                onClicked: model.session.isSessionConnected ? model.endSession(false) : model.connectToSession(false)
            }
        }

        // status
        Text {
            objectName: "homeStatus"
            Layout.fillWidth: true
            Layout.minimumHeight: 32
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: model.session.statusText
            textFormat: Text.PlainText
            color: ViewerPalette.text
            font.pixelSize: 12
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        // listen to the remote computer's sound by default
        AbstractButton {
            id: listenCheckbox
            objectName: "listenCheckbox"
            Layout.alignment: Qt.AlignHCenter
            padding: 0
            rightPadding: 3 // the focus ring clear of the caption's last letter
            FocusMark { shown: listenCheckbox.visualFocus }
            background: null
            Accessible.role: Accessible.CheckBox
            Accessible.checked: model.systemAudio.listenSystemAudioByDefault
            Accessible.description: view.loc(model.systemAudio.listenSystemAudioByDefault ? "legacy.09d20d299f62967f"
                                                                           : "legacy.608e9fc5995a3d53")
            contentItem: RowLayout {
                spacing: 6
                // a ticked, filled square while on; an empty square while off
                Rectangle {
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    Layout.margins: 1
                    radius: 3
                    color: model.systemAudio.listenSystemAudioByDefault ? ViewerPalette.accent : ViewerPalette.background
                    border.width: 1.5
                    border.color: model.systemAudio.listenSystemAudioByDefault ? ViewerPalette.accent : ViewerPalette.secondaryText
                    SymbolImage {
                        anchors.centerIn: parent
                        visible: model.systemAudio.listenSystemAudioByDefault
                        symbol: "checkmark"
                        tint: ViewerPalette.white
                        size: 11
                    }
                }
                Text {
                    text: view.loc("legacy.0592a76f63f1ba85")
                    color: ViewerPalette.text
                    font.pixelSize: 12
                }
            }
            onClicked: model.systemAudio.listenSystemAudioByDefault = !model.systemAudio.listenSystemAudioByDefault
        }

        Item { Layout.preferredHeight: 8 }

        ViewerFooter {
            view: home.view
            versionWidth: 92
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            Layout.leftMargin: 16
            Layout.rightMargin: 16
        }

        Item { Layout.fillHeight: true }
    }
}
