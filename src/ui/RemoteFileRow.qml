import QtQuick
import QtQuick.Layouts
import ParlorvineUi

// One entry of the remote browser: its icon, name and (for a file) size, an open button for a
// folder and a download button for every entry. `entry` is the list's row: its roles name,
// fullPath, isDirectory and length.
Item {
    id: row

    required property var model
    readonly property var entry: model
    required property var view
    signal openRequested()
    signal downloadRequested()

    objectName: "remoteFileRow"
    implicitHeight: layout.implicitHeight + 18

    RowLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 12
        Item {
            implicitWidth: 24
            implicitHeight: 24
            SheetGlyph {
                anchors.centerIn: parent
                symbol: row.entry.isDirectory ? "folder.fill" : "doc.fill"
                size: 20
                tint: row.entry.isDirectory ? ViewerPalette.accent : ViewerPalette.secondaryText
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "remoteFileName"
                Layout.fillWidth: true
                text: row.entry.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                font.weight: Font.Medium
                color: ViewerPalette.text
            }
            Text {
                objectName: "remoteFileSize"
                visible: !row.entry.isDirectory
                text: SheetFormats.dataSize(row.entry.length, row.view.language)
                font.pixelSize: 11
                color: ViewerPalette.secondaryText
            }
        }
        SheetButton {
            objectName: "remoteFileOpenButton"
            visible: row.entry.isDirectory
            text: row.view.loc("legacy.afc8eda48ea3797a")
            onClicked: row.openRequested()
        }
        SheetButton {
            objectName: "remoteFileDownloadButton"
            prominent: true
            text: row.view.loc("legacy.fe5592c7ee10ad1a")
            onClicked: row.downloadRequested()
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 56
        height: 1
        color: ViewerPalette.border
    }
}
