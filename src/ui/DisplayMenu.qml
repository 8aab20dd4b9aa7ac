import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The display button's menu: back to automatic fitting, the manual zoom, and the detached
// monitor windows when the remote side has more than one monitor.
ToolbarPopover {
    id: menu

    required property var view
    readonly property bool severalMonitors: view.menuActions.monitorCount >= 2

    shown: view.showsDisplayMenu

    onDismissed: view.showsDisplayMenu = false

    MenuRow {
        objectName: "displayMenuAutomatic"
        text: view.loc(view.usesAutomaticZoom ? "legacy.ff45286dd372a6f6" : "legacy.f96c4cad26a700ae")
        onClicked: {
            view.usesAutomaticZoom = true
            view.showsDisplayMenu = false
        }
    }
    MenuDivider {}
    RowLayout {
        objectName: "zoomLine"
        Layout.fillWidth: true
        Layout.preferredHeight: 34
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        spacing: 8
        Text {
            objectName: "zoomLabel"
            text: view.loc("legacy.5ebb2518dcfe584a")
            color: ViewerPalette.text
            font.pixelSize: 12
        }
        ZoomSlider {
            objectName: "zoomSlider"
            Layout.preferredWidth: 125
            zoom: view.zoom
            Accessible.name: view.loc("legacy.5ebb2518dcfe584a")
        }
        Text {
            objectName: "zoomValueText"
            Layout.preferredWidth: 42
            horizontalAlignment: Text.AlignRight
            text: Math.trunc(view.shownZoomPercent) + "%"
            color: ViewerPalette.text
            font.pixelSize: 12
            font.weight: Font.Medium
        }
    }
    MenuDivider { visible: menu.severalMonitors }
    MenuRow {
        objectName: "displayMenuMonitors"
        visible: menu.severalMonitors
        text: view.loc(view.viewerModel.monitors.detachedMonitorCount > 0 ? "legacy.93eb135ee694cc18"
                                                                  : "legacy.e095840ee50ff776")
        onClicked: {
            view.viewerModel.monitors.toggleDetachedMonitorWindows()
            view.showsDisplayMenu = false
        }
    }
}
