import QtQuick
import QtQuick.Layouts
import ParlorvineUi

// One finding: a dot in its severity's colour, the title and the detail (selectable). The texts
// come from the remote computer: plain text.
Rectangle {
    id: card

    required property var modelData
    // The card's texts; a tab that switches lists may hand an entry over for a moment.
    readonly property string severity: modelData.severity || ""
    readonly property string title: modelData.title || ""
    readonly property string detail: modelData.detail || ""

    objectName: "systemInfoFinding"
    implicitHeight: layout.implicitHeight + 24
    radius: 8
    color: ViewerPalette.background

    RowLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 10
        Rectangle {
            objectName: "systemInfoSeverityDot"
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 4
            implicitWidth: 9
            implicitHeight: 9
            radius: 4.5
            color: SheetFormats.severityColor(card.severity)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "systemInfoFindingTitle"
                Layout.fillWidth: true
                text: card.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: ViewerPalette.text
            }
            TextEdit {
                objectName: "systemInfoFindingDetail"
                Layout.fillWidth: true
                text: card.detail
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: 11
                color: ViewerPalette.secondaryText
                selectionColor: ViewerPalette.accent
            }
        }
    }
}
