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

    // A manual zoom begins at the zoom the fitted image had, on the slider's grid.
    function leaveFitting() {
        if (!view.usesAutomaticZoom)
            return
        if (view.fittedZoomPercent > 0)
            view.zoomPercent = Math.max(10, Math.min(300, Math.round(view.fittedZoomPercent / 10) * 10))
        view.usesAutomaticZoom = false
    }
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
        Slider {
            objectName: "zoomSlider"
            Layout.preferredWidth: 125
            from: 10
            to: 300
            stepSize: 10
            snapMode: Slider.SnapAlways
            // While fitting it stands at the fitted zoom, where a manual zoom starts from.
            value: view.shownZoomPercent
            Accessible.name: view.loc("legacy.5ebb2518dcfe584a")
            // Any move of the user's, by pointer or key, means a manual zoom from then on.
            onPressedChanged: if (pressed) menu.leaveFitting()
            onMoved: {
                menu.leaveFitting()
                view.zoomPercent = Math.max(10, Math.min(300, Math.round(value / 10) * 10))
            }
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
