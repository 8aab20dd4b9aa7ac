import QtQuick
import QtQuick.Controls
import ParlorvineUi

// The progress panel of the self-update: a small floating window over every other, without a
// close button, showing the driver's status, bar, sizes and speed, and a cancel button.
Window {
    id: panel

    property var driver: null
    property var localize: key => key

    width: 320
    height: 230
    minimumWidth: 320
    maximumWidth: 320
    minimumHeight: 230
    maximumHeight: 230
    title: localize("update.title")
    flags: Qt.Tool | Qt.WindowStaysOnTopHint | Qt.CustomizeWindowHint | Qt.WindowTitleHint
    color: ViewerPalette.background
    visible: driver !== null && driver.progressVisible

    Connections {
        target: panel.driver
        function onRaiseProgressRequested() {
            if (!panel.visible)
                return
            panel.raise()
            panel.requestActivate()
        }
    }

    Text {
        id: status
        objectName: "updateStatusLabel"
        anchors { top: parent.top; topMargin: 48; left: parent.left; leftMargin: 24; right: parent.right; rightMargin: 24 }
        text: panel.driver ? panel.driver.statusText : ""
        font.pixelSize: 15
        font.bold: true
        color: ViewerPalette.text
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    ProgressBar {
        id: bar
        objectName: "updateProgressBar"
        anchors { top: status.bottom; topMargin: 20; left: parent.left; leftMargin: 36; right: parent.right; rightMargin: 36 }
        from: 0
        to: 100
        indeterminate: panel.driver ? panel.driver.progressIndeterminate : true
        value: panel.driver ? panel.driver.progressValue : 0
    }
    Text {
        id: size
        objectName: "updateSizeLabel"
        anchors { top: bar.bottom; topMargin: 10; left: bar.left; right: bar.right }
        text: panel.driver ? panel.driver.sizeText : ""
        font.pixelSize: 12
        color: ViewerPalette.secondaryText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
    }
    Text {
        id: detail
        objectName: "updateDetailLabel"
        anchors { top: size.bottom; topMargin: 4; left: bar.left; right: bar.right }
        text: panel.driver ? panel.driver.detailText : ""
        font.pixelSize: 11
        color: ViewerPalette.secondaryText
        opacity: 0.75
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 2
    }
    Button {
        objectName: "updateCancelButton"
        anchors { top: detail.bottom; topMargin: 14; horizontalCenter: parent.horizontalCenter }
        width: 100
        text: panel.localize("update.cancel")
        enabled: panel.driver ? panel.driver.cancelEnabled : false
        onClicked: panel.driver.cancelDownloadPressed()
    }
}
