import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The remote pointer over the image: its glyph at the pointer's place and a bubble with the
// controller's name (and a running file transfer), green for the remote person's own pointer.
// It never takes pointer events.
Item {
    id: overlay

    required property var view
    required property size imageSize
    readonly property var bridge: view.bridge
    readonly property var model: view.viewerModel
    readonly property point anchor: bridge.imagePointInArea(bridge.cursorPoint, Qt.size(width, height), imageSize)
    readonly property color markerColor: bridge.cursorFromClient ? ViewerPalette.green : ViewerPalette.accent
    readonly property var transfer: model.fileTransfer.fileTransferPresentation

    enabled: false

    Item {
        x: overlay.anchor.x
        y: overlay.anchor.y
        width: 240
        height: 115

        // the glyph: the remote cursor's own image, else a drawn arrow
        RemoteFrameItem {
            id: cursorImage
            visible: frameSize.width > 0
            frame: overlay.model.remoteCursorImage
            x: -Math.min(overlay.model.remoteCursorHotspot.x, 27)
            y: -Math.min(overlay.model.remoteCursorHotspot.y, 27)
            width: 28
            height: 28
        }
        Canvas {
            visible: !cursorImage.visible
            width: 24
            height: 24
            onPaint: {
                const g = getContext("2d")
                g.reset()
                g.shadowColor = ViewerPalette.withOpacity(ViewerPalette.black, 0.7)
                g.shadowBlur = 1
                g.beginPath()
                g.moveTo(2, 1); g.lineTo(2, 19); g.lineTo(6.5, 14.5); g.lineTo(9.5, 21.5)
                g.lineTo(12.5, 20.2); g.lineTo(9.6, 13.4); g.lineTo(16, 13.4); g.closePath()
                g.fillStyle = ViewerPalette.white
                g.fill()
                g.shadowBlur = 0
                g.lineWidth = 1.3
                g.strokeStyle = ViewerPalette.accent
                g.stroke()
            }
        }

        // the name bubble, with the transfer under the name
        RoundedShadow {
            anchors.fill: nameBubble
            anchors.margins: -margin
            cornerRadius: nameBubble.radius
            blurRadius: 3
            offset: Qt.point(0, 1)
            color: ViewerPalette.withOpacity(ViewerPalette.black, 0.25)
        }
        Rectangle {
            id: nameBubble
            objectName: "cursorBubble"
            // Below and right of the pointer; near the right or bottom edge on the other side of
            // it, where the window would otherwise cut it off (a running transfer makes it large).
            x: overlay.anchor.x + 14 + width <= overlay.width ? 14 : Math.max(-overlay.anchor.x, -6 - width)
            y: overlay.anchor.y + 16 + height <= overlay.height ? 16 : Math.max(-overlay.anchor.y, -6 - height)
            width: bubble.implicitWidth + 16
            height: bubble.implicitHeight + 12
            radius: 7
            color: ViewerPalette.withOpacity(overlay.markerColor, 0.94)
            ColumnLayout {
                id: bubble
                x: 8
                y: 6
                spacing: 3
                Text {
                    objectName: "cursorName"
                    text: overlay.bridge.cursorName.length > 0 ? overlay.bridge.cursorName
                                                              : overlay.view.loc("cursor.remote")
                    textFormat: Text.PlainText
                    color: ViewerPalette.white
                    font.pixelSize: 10
                    font.bold: true
                    maximumLineCount: 1
                }
                ColumnLayout {
                    visible: overlay.transfer !== undefined && overlay.transfer !== null
                    spacing: 3
                    Text {
                        Layout.maximumWidth: 190
                        text: parent.visible ? overlay.transfer.name : ""
                        textFormat: Text.PlainText
                        color: ViewerPalette.white
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }
                    Rectangle {
                        visible: parent.visible && !overlay.transfer.failure
                        Layout.preferredWidth: 150
                        Layout.preferredHeight: 4
                        radius: 2
                        color: ViewerPalette.withOpacity(ViewerPalette.white, 0.3)
                        Rectangle {
                            width: parent.width * Math.max(0, Math.min(1, parent.parent.visible ? overlay.transfer.progress : 0))
                            height: parent.height
                            radius: 2
                            color: parent.parent.visible && overlay.transfer.completed ? ViewerPalette.progressComplete
                                                                                     : ViewerPalette.white
                        }
                    }
                    Text {
                        objectName: "transferCaption"
                        // A failure stays in words where the progress was, until it could be read.
                        Layout.maximumWidth: 190
                        text: !parent.visible ? ""
                            : overlay.transfer.failure ? overlay.transfer.failure
                            : overlay.transfer.completed ? overlay.view.loc("legacy.e8b8e9a9cd5ed57b")
                            : overlay.bridge.progressCaption(overlay.transfer.progress)
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        color: ViewerPalette.withOpacity(ViewerPalette.white, 0.9)
                        font.pixelSize: 9
                        font.weight: parent.visible && overlay.transfer.failure ? Font.Bold : Font.Medium
                    }
                }
            }
        }
    }
}
