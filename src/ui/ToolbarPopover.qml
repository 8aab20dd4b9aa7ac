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
    // Under a button half scrolled out of the narrow toolbar it stays inside the window.
    margins: 4
    padding: 0
    // Escape reaches a popup only while it holds the focus.
    focus: true
    visible: shown
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    // Whatever had the keys before (the remote screen, usually) gets them back: the popup takes
    // them while it is up, and a closed popup would otherwise leave them nowhere.
    // A button opened from the keyboard gets its ring back with the focus, so that the walk
    // goes on from where it was.
    property Item returnFocus: null
    property bool returnFocusRinged: false
    onAboutToShow: {
        returnFocus = popover.parent ? popover.parent.Window.activeFocusItem : null
        returnFocusRinged = returnFocus !== null && returnFocus.visualFocus === true
    }
    // Opened from the keyboard, the first row shows it has the keys.
    onOpened: {
        if (!returnFocusRinged)
            return
        const first = frame.nextItemInFocusChain(true)
        for (let item = first; item; item = item.parent) {
            if (item === frame) {
                // The row may hold the focus from the last time, by another reason, and a
                // focus it already has would not take the new reason.
                first.focus = false
                first.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
    }
    onClosed: {
        if (returnFocus)
            returnFocus.forceActiveFocus(returnFocusRinged ? Qt.TabFocusReason : Qt.OtherFocusReason)
        returnFocus = null
        dismissed()
    }

    background: Rectangle { color: ViewerPalette.white }
    contentItem: MenuFrame { id: frame }
}
