import QtQuick
import QtQuick.Layouts
import ParlorvineUi

// The white frame of a toolbar menu: its rows in one column, 8 px around them, never narrower
// than 190 px.
Rectangle {
    default property alias rows: column.data

    color: ViewerPalette.white
    implicitWidth: Math.max(190, column.implicitWidth + 16)
    implicitHeight: column.implicitHeight + 16

    ColumnLayout {
        id: column
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 4
    }
}
