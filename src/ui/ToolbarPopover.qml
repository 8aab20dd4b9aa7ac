import QtQuick
import QtQuick.Controls
import ParlorvineUi

// A toolbar menu shown under its button while `shown` is true. Whatever closes it (Escape, a
// press elsewhere) reports `dismissed`, which the owner turns into its flag going false. A
// press on the button itself does not close it here: the button's own toggle does, so one
// press never closes and reopens the menu.
Popup {
    id: popover

    property bool shown: false
    default property alias rows: frame.rows
    signal dismissed()

    y: parent ? parent.height + 4 : 0
    padding: 0
    // Escape reaches a popup only while it holds the focus.
    focus: true
    visible: shown
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    onClosed: dismissed()

    background: Rectangle { color: ViewerPalette.white }
    contentItem: MenuFrame { id: frame }
}
