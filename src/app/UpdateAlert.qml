import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The update-found alert (installs by itself when its countdown runs out) and the failure alert
// of the self-update, over the main window. `driver` is the update's user driver, or null.
Item {
    id: root

    property var driver: null
    property var localize: key => key

    Popup {
        id: found
        objectName: "updateFoundAlert"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(400, parent ? parent.width - 40 : 400)
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        padding: 20
        visible: root.driver !== null && root.driver.confirmationVisible
        // Escape is "later", as the second button.
        onClosed: if (root.driver && root.driver.confirmationVisible) root.driver.later()

        background: Rectangle {
            radius: 12
            color: ViewerPalette.white
            border.color: ViewerPalette.border
        }
        contentItem: ColumnLayout {
            spacing: 12
            focus: true
            Keys.onReturnPressed: root.driver.installNow()
            Keys.onEnterPressed: root.driver.installNow()
            Text {
                Layout.fillWidth: true
                text: root.localize("update.confirmation_title")
                color: ViewerPalette.text
                font.pixelSize: 14
                font.bold: true
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: root.localize("update.confirmation_description")
                color: ViewerPalette.text
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8
                Button {
                    objectName: "updateLaterButton"
                    text: root.localize("update.later")
                    onClicked: root.driver.later()
                }
                Button {
                    objectName: "updateInstallButton"
                    text: root.driver ? root.driver.confirmationButtonText : ""
                    palette.button: ViewerPalette.accent
                    palette.buttonText: ViewerPalette.white
                    onClicked: root.driver.installNow()
                }
            }
        }
    }

    Popup {
        id: failure
        objectName: "updateFailureAlert"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(360, parent ? parent.width - 40 : 360)
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        padding: 20
        visible: root.driver !== null && root.driver.failureVisible
        onClosed: if (root.driver) root.driver.acknowledgeFailure()

        background: Rectangle {
            radius: 12
            color: ViewerPalette.white
            border.color: ViewerPalette.border
        }
        contentItem: ColumnLayout {
            spacing: 12
            focus: true
            Keys.onReturnPressed: root.driver.acknowledgeFailure()
            Keys.onEnterPressed: root.driver.acknowledgeFailure()
            Text {
                Layout.fillWidth: true
                text: root.localize("update.title")
                color: ViewerPalette.text
                font.pixelSize: 14
                font.bold: true
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: root.localize("update.failed")
                color: ViewerPalette.text
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            Button {
                Layout.alignment: Qt.AlignRight
                objectName: "updateOkButton"
                text: root.localize("update.ok")
                palette.button: ViewerPalette.accent
                palette.buttonText: ViewerPalette.white
                onClicked: root.driver.acknowledgeFailure()
            }
        }
    }
}
