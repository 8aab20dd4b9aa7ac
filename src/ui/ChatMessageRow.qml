import QtQuick
import ParlorvineUi

// One chat line: the viewer's own at the right, the remote side's at the left with its sender's
// name above, each leaving at least 58 points free on the other side. The text is selectable and
// shown as typed: a line that looks like markup is remote text, never markup.
Item {
    id: row

    required property var view
    required property var line
    readonly property bool own: line.local
    readonly property real bubbleMaxWidth: Math.max(0, width - 58)

    objectName: "chatMessageRow"
    implicitHeight: column.implicitHeight
    height: implicitHeight

    Column {
        id: column
        spacing: 3
        width: row.width

        Text {
            id: sender
            objectName: "chatSenderName"
            visible: !row.own
            width: Math.min(implicitWidth, row.bubbleMaxWidth)
            leftPadding: 3
            rightPadding: 3
            text: row.line.senderDisplayName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 10
            font.bold: true
            color: ViewerPalette.text
        }
        Rectangle {
            id: bubble
            objectName: "chatBubble"
            x: row.own ? column.width - width : 0
            width: Math.min(row.bubbleMaxWidth, Math.ceil(measure.implicitWidth) + 20 + 1)
            height: bubbleText.implicitHeight + 14
            radius: 8
            color: row.own ? Qt.rgba(226 / 255, 232 / 255, 1, 1) : ViewerPalette.white
            TextEdit {
                id: bubbleText
                objectName: "chatBubbleText"
                x: 10
                y: 7
                width: parent.width - 20
                readOnly: true
                selectByMouse: true
                text: row.line.text
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.pixelSize: 12
                color: ViewerPalette.text
            }
            // The text unwrapped: its widest line decides the bubble's width up to the limit.
            Text {
                id: measure
                visible: false
                text: row.line.text
                textFormat: Text.PlainText
                font: bubbleText.font
            }
        }
        Row {
            id: footer
            x: row.own ? column.width - width - 3 : 3
            spacing: 6
            Text {
                objectName: "chatTime"
                text: row.line.sentAt ? row.line.sentAt.toLocaleTimeString(Qt.locale(), Locale.ShortFormat) : ""
                font.pixelSize: 9
                color: ViewerPalette.secondaryText
            }
            // The own line's way: waiting for a socket, not sent, or sent and then read or not.
            Text {
                objectName: "chatReadState"
                visible: row.own
                text: row.line.delivery === "waiting" ? row.view.loc("legacy.5b22913a4ae3def5")
                    : row.line.delivery === "notSent" ? row.view.loc("chat.line_not_sent")
                    : row.line.isRead ? row.view.loc("legacy.5fdd93e1bd03a2ae") : row.view.loc("legacy.fb5d2886d3ec7b27")
                font.pixelSize: 9
                color: row.line.delivery === "notSent" ? ViewerPalette.recording
                    : row.line.isRead || row.line.delivery === "waiting" ? ViewerPalette.secondaryText : ViewerPalette.accent
            }
        }
    }
}
