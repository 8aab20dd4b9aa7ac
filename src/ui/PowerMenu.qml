import QtQuick
import QtQuick.Controls
import ParlorvineUi

// The power button's menu. A row sends nothing: it closes the menu and leaves the action
// pending, which brings up the main window's confirmation.
ToolbarPopover {
    id: menu

    required property var view

    shown: view.showsPowerMenu
    onDismissed: view.showsPowerMenu = false

    function choose(action) {
        view.showsPowerMenu = false
        view.pendingPowerAction = action
    }

    MenuRow {
        objectName: "powerMenuRestart"
        text: view.loc("legacy.c824cd255ed8e716")
        onClicked: menu.choose("restart")
    }
    MenuRow {
        objectName: "powerMenuSafeRestart"
        visible: view.viewerModel.remotePlatform !== "macos"
        text: view.loc("legacy.a050eade80c13ec9")
        onClicked: menu.choose("safe_restart")
    }
    MenuDivider {}
    MenuRow {
        objectName: "powerMenuShutdown"
        text: view.loc("legacy.0d5aea423fdb122c")
        onClicked: menu.choose("shutdown")
    }
}
