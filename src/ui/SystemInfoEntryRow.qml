import QtQuick
import QtQuick.Layouts
import ParlorvineUi

// One row of a system-information tab: the group as a caption over the name, and the value,
// which can be selected and copied. All three come from the remote computer: plain text.
Item {
    id: row

    required property var modelData
    // The row's texts; a tab that switches lists may hand a finding over for a moment.
    readonly property string group: modelData.group || ""
    readonly property string name: modelData.name || ""
    readonly property string value: modelData.value || ""

    objectName: "systemInfoEntry"
    implicitHeight: layout.implicitHeight + 18

    RowLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 9
        spacing: 12
        ColumnLayout {
            Layout.preferredWidth: 190
            Layout.maximumWidth: 190
            Layout.alignment: Qt.AlignTop
            spacing: 2
            Text {
                objectName: "systemInfoGroup"
                Layout.fillWidth: true
                visible: row.group.length > 0
                text: row.group
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 10
                color: ViewerPalette.secondaryText
            }
            Text {
                objectName: "systemInfoName"
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: ViewerPalette.text
            }
        }
        TextEdit {
            objectName: "systemInfoValue"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: row.value
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.pixelSize: 12
            color: ViewerPalette.text
            selectionColor: ViewerPalette.accent
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: ViewerPalette.border
    }
}
