import QtQuick
import ParlorvineUi

// A symbol of the sheets drawn from rectangles and text. The sheets live in windows of their
// own, and the software renderer keeps the textures of images and painted items that a second
// window made after that window is gone; shapes and text make none.
Item {
    id: glyph

    property string symbol
    property color tint: ViewerPalette.text
    property int size: 14

    implicitWidth: size
    implicitHeight: size

    readonly property bool folder: symbol === "folder.fill" || symbol === "exclamationmark.folder"

    // A folder: its tab and its body.
    Rectangle {
        visible: glyph.folder
        x: 0; y: glyph.size * 0.12
        width: glyph.size * 0.45; height: glyph.size * 0.2
        radius: glyph.size * 0.06
        color: glyph.tint
    }
    Rectangle {
        visible: glyph.folder
        x: 0; y: glyph.size * 0.22
        width: glyph.size; height: glyph.size * 0.66
        radius: glyph.size * 0.08
        color: glyph.tint
        Text {
            anchors.centerIn: parent
            visible: glyph.symbol === "exclamationmark.folder"
            text: "!"
            color: ViewerPalette.white
            font.pixelSize: glyph.size * 0.55
            font.bold: true
        }
    }
    // A document: a page with two lines.
    Rectangle {
        visible: glyph.symbol === "doc.fill"
        x: glyph.size * 0.15; y: 0
        width: glyph.size * 0.7; height: glyph.size
        radius: glyph.size * 0.08
        color: glyph.tint
        Column {
            anchors.centerIn: parent
            spacing: glyph.size * 0.12
            Repeater {
                model: 2
                Rectangle {
                    width: glyph.size * 0.4
                    height: Math.max(1, glyph.size * 0.06)
                    color: ViewerPalette.white
                }
            }
        }
    }
    // A computer: a screen on a stand.
    Rectangle {
        visible: glyph.symbol === "desktopcomputer"
        width: glyph.size; height: glyph.size * 0.7
        radius: glyph.size * 0.08
        color: "transparent"
        border.color: glyph.tint
        border.width: Math.max(1, glyph.size * 0.12)
    }
    Rectangle {
        visible: glyph.symbol === "desktopcomputer"
        x: glyph.size * 0.3; y: glyph.size * 0.82
        width: glyph.size * 0.4; height: Math.max(1, glyph.size * 0.12)
        color: glyph.tint
    }
    // Arrows as text.
    Text {
        anchors.centerIn: parent
        visible: glyph.symbol === "arrow.up" || glyph.symbol === "arrow.clockwise"
        text: glyph.symbol === "arrow.up" ? "\u2191" : "\u27f3"
        color: glyph.tint
        font.pixelSize: glyph.size * 1.1
        font.bold: true
    }
}
