import QtQuick
import QtQuick.Controls
import ParlorvineUi

// The keyboard button's menu: the Windows shortcuts the local keyboard cannot send (not for a
// Mac), the clipboard switch and the file actions. Every row but the switch closes the menu
// before it acts.
ToolbarPopover {
    id: menu

    required property var view
    readonly property var model: view.viewerModel
    // Exact and case-sensitive: an empty or any other platform word gets the Windows rows.
    readonly property bool windowsRows: model.remotePlatform !== "macos"

    shown: view.showsInputMenu
    onDismissed: view.showsInputMenu = false

    function closeThen(action) {
        view.showsInputMenu = false
        action()
    }

    MenuRow {
        objectName: "inputMenuWindowsKey"
        visible: menu.windowsRows
        text: "\u229e Windows"
        onClicked: menu.closeThen(() => view.menuActions.sendWindowsKey())
    }
    MenuRow {
        objectName: "inputMenuWindowsRun"
        visible: menu.windowsRows
        text: view.loc("legacy.d449f7870c0babf5")
        onClicked: menu.closeThen(() => view.menuActions.sendWindowsRun())
    }
    MenuRow {
        objectName: "inputMenuSecureAttention"
        visible: menu.windowsRows
        text: "Ctrl+Alt+Del"
        onClicked: menu.closeThen(() => model.power.sendPowerCommand("cad"))
    }
    MenuDivider { visible: menu.windowsRows }
    MenuRow {
        objectName: "inputMenuClipboard"
        text: view.loc(view.menuActions.bidirectionalClipboardEnabled ? "legacy.44852dd30d13becc"
                                                                      : "legacy.a0e0626f5f82410e")
        onClicked: view.menuActions.toggleBidirectionalClipboard()
    }
    MenuDivider {}
    MenuRow {
        objectName: "inputMenuSendFiles"
        text: view.loc("legacy.11a59802cafca4c8")
        onClicked: menu.closeThen(() => model.fileTransfer.chooseFilesToSend())
    }
    MenuRow {
        objectName: "inputMenuBrowseFiles"
        text: view.loc("legacy.ac2673cc6e22f982")
        onClicked: menu.closeThen(() => model.remoteFiles.openRemoteFileBrowser())
    }
    MenuDivider {}
    MenuRow {
        objectName: "inputMenuReceivedFiles"
        text: view.loc("legacy.26f6b03fd43dbdb1")
        onClicked: menu.closeThen(() => model.fileTransfer.openReceivedFilesFolder())
    }
}
