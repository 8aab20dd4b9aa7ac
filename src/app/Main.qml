import QtQuick
import QtQuick.Controls.Basic
import ParlorvineUi

// The main window. Closing it goes through the model: during a session it asks whether to leave
// or end and quits after that; without one it quits at once.
ApplicationWindow {
    id: window

    required property var viewerModel
    // The self-update's user driver, set once the program knows it runs from ~/Applications.
    property var updateDriver: null

    width: 490
    height: 455
    minimumWidth: content.minimumWidth
    minimumHeight: content.minimumHeight
    visible: true
    title: "Parlorvine Viewer"
    color: ViewerPalette.background

    ContentView {
        id: content
        anchors.fill: parent
        viewerModel: window.viewerModel
    }

    LaunchAlert {
        objectName: "launchAlert"
    }

    // The self-update's alerts and progress panel: their files are read, and they are made, once
    // there is an update to drive them.
    Loader {
        objectName: "updateAlertLoader"
        active: window.updateDriver !== null
        source: "UpdateAlert.qml"
        onLoaded: window.driveUpdateView(item)
    }
    Loader {
        objectName: "updateProgressLoader"
        active: window.updateDriver !== null
        source: "UpdateProgressPanel.qml"
        onLoaded: window.driveUpdateView(item)
    }
    function driveUpdateView(view) {
        view.driver = Qt.binding(() => window.updateDriver)
        view.localize = key => window.viewerModel.localized(key)
    }

    onClosing: close => {
        close.accepted = false
        window.viewerModel.confirmEndSession(true)
    }
}
