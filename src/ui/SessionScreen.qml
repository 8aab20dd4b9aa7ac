import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// While support runs: the top bar with the end/leave button and the toolbar, the remote screen,
// the route the session travels on, and the footer.
Rectangle {
    id: session

    required property var view
    readonly property var model: view.viewerModel

    objectName: "sessionScreen"
    color: ViewerPalette.background
    implicitWidth: 760
    implicitHeight: 520

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // top bar
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            color: ViewerPalette.white
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 18
                anchors.rightMargin: 18
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                spacing: 6
                Text {
                    Layout.rightMargin: 6
                    text: "Parlorvine Viewer"
                    color: ViewerPalette.text
                    font.pixelSize: 15
                    font.bold: true
                }
                ToolbarButton {
                    objectName: "endSessionButton"
                    Layout.preferredWidth: 74
                    Layout.preferredHeight: 30
                    leftPadding: 4
                    rightPadding: 4
                    shrinksTitle: true
                    text: session.view.language, session.model.session.sessionExitLabel
                    font.bold: true
                    selected: true
                    selectedColor: ViewerPalette.accent
                    enabled: !session.model.session.isEndingSession
                    onActivated: session.model.confirmEndSession(false)
                }
                Flickable {
                    id: toolbarScroller
                    objectName: "toolbarScroller"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 30
                    contentWidth: toolbar.implicitWidth
                    contentHeight: 30
                    clip: true
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    // The offset of a narrower window outlives a widening otherwise, hiding the
                    // first buttons while there is room for all of them.
                    function clampOffset() {
                        contentX = Math.max(0, Math.min(contentX, contentWidth - width))
                    }
                    onWidthChanged: clampOffset()
                    onContentWidthChanged: clampOffset()
                    // A mouse wheel turns vertically; a horizontal-only Flickable ignores that.
                    WheelHandler {
                        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                        onWheel: event => {
                            const delta = event.angleDelta.x !== 0 ? event.angleDelta.x : event.angleDelta.y
                            toolbarScroller.contentX -= delta / 120 * 40
                            toolbarScroller.clampOffset()
                        }
                    }
                    SessionToolbar {
                        id: toolbar
                        view: session.view
                        height: 30
                    }
                }
            }
        }

        RemoteScreenArea {
            Layout.fillWidth: true
            Layout.fillHeight: true
            view: session.view
        }

        // the route: direct peer-to-peer or through the relay
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 24
            color: ViewerPalette.white
            Text {
                objectName: "transportLabel"
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                verticalAlignment: Text.AlignVCenter
                text: session.view.loc(session.model.session.isDirectConnected ? "legacy.1be9cb4be6ea79c3" : "legacy.ed59d7f0ba839a13")
                color: ViewerPalette.secondaryText
                font.pixelSize: 12
            }
        }

        ViewerFooter {
            view: session.view
            versionWidth: 118
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            Layout.leftMargin: 16
            Layout.rightMargin: 16
        }
    }
}
