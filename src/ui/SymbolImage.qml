import QtQuick
import ParlorvineUi

// A symbol of the design by its name, drawn in one colour at a square size.
Image {
    id: symbolImage

    property string symbol
    property color tint: ViewerPalette.text
    property int size: 14

    width: size
    height: size
    sourceSize.width: size
    sourceSize.height: size
    source: symbol.length > 0 ? SymbolIcons.source(symbol, tint) : ""
    fillMode: Image.PreserveAspectFit
    smooth: true
}
