import QtQuick
import QtQuick.Controls
import ParlorvineUi

// The drawing button's menu: the tool (which starts drawing), the thickness, the commands on
// the strokes, and leaving drawing mode. Tool and stop rows close the menu after the model
// acts; thickness and commands leave it open.
ToolbarPopover {
    id: menu

    required property var view
    readonly property var actions: view.menuActions
    readonly property bool drawing: view.viewerModel.drawing.isDrawingActive

    shown: view.showsDrawingMenu
    onDismissed: view.showsDrawingMenu = false

    function chooseTool(tool) {
        actions.chooseDrawingTool(tool)
        view.showsDrawingMenu = false
    }
    function isThickness(value) { return Math.abs(actions.drawingThickness - value) <= 0.01 }

    MenuRow {
        objectName: "drawingMenuPen"
        current: menu.drawing && actions.drawingTool === "pen"
        text: view.loc("legacy.3120d32d6c37b439")
        onClicked: menu.chooseTool("pen")
    }
    MenuRow {
        objectName: "drawingMenuArrow"
        current: menu.drawing && actions.drawingTool === "arrow"
        text: view.loc("legacy.643b78afc8acceb4")
        onClicked: menu.chooseTool("arrow")
    }
    MenuRow {
        objectName: "drawingMenuRectangle"
        current: menu.drawing && actions.drawingTool === "rectangle"
        text: view.loc("legacy.cd4a32b47699ab0b")
        onClicked: menu.chooseTool("rectangle")
    }
    MenuDivider {}
    MenuRow {
        objectName: "drawingMenuThin"
        current: menu.isThickness(2.0)
        text: view.loc("legacy.3829b5981699cc6b")
        onClicked: actions.setDrawingThickness(2.0)
    }
    MenuRow {
        objectName: "drawingMenuMedium"
        current: menu.isThickness(3.0)
        text: view.loc("legacy.17394a9e82155d40")
        onClicked: actions.setDrawingThickness(3.0)
    }
    MenuRow {
        objectName: "drawingMenuThick"
        current: menu.isThickness(6.0)
        text: view.loc("legacy.af4f374731ac18b8")
        onClicked: actions.setDrawingThickness(6.0)
    }
    MenuDivider {}
    MenuRow {
        objectName: "drawingMenuUndo"
        text: view.loc("legacy.aa21c15701487034")
        onClicked: actions.sendDrawingCommand("undo_mine")
    }
    MenuRow {
        objectName: "drawingMenuClearMine"
        text: view.loc("legacy.9c047249e0a3bf0a")
        onClicked: actions.sendDrawingCommand("clear_mine")
    }
    MenuRow {
        objectName: "drawingMenuClearAll"
        text: view.loc("legacy.f25ca521e638b816")
        onClicked: actions.sendDrawingCommand("clear_all")
    }
    MenuDivider { visible: menu.drawing }
    MenuRow {
        objectName: "drawingMenuStop"
        visible: menu.drawing
        text: view.loc("legacy.a956fd5b1640c5b0")
        onClicked: {
            actions.stopDrawing()
            view.showsDrawingMenu = false
        }
    }
}
