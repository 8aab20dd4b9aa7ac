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
                // Both titles the button can take, so that it keeps its width when a second
                // technician turns "end" into "leave".
                TextMetrics {
                    id: endTitle
                    font.pixelSize: 11
                    font.bold: true
                    text: session.view.loc("legacy.20c3c8a6adff49f5")
                }
                TextMetrics {
                    id: leaveTitle
                    font: endTitle.font
                    text: session.view.loc("legacy.f5dd865e9b6593d3")
                }
                // 74 wide where the title fits; a wider title (English in this font) widens the
                // button rather than shrinking its letters.
                ToolbarButton {
                    objectName: "endSessionButton"
                    Layout.preferredWidth: Math.max(74, Math.ceil(Math.max(endTitle.advanceWidth, leaveTitle.advanceWidth)) + 16)
                    Layout.preferredHeight: 30
                    leftPadding: 8
                    rightPadding: 8
                    text: session.view.language, session.model.session.sessionExitLabel
                    font.bold: true
                    selected: true
                    selectedColor: ViewerPalette.accent
                    enabled: !session.model.session.isEndingSession
                    onActivated: session.model.confirmEndSession(false)
                }
                // The toolbar row; where it is wider than the bar it scrolls, and says so: its
                // cut edges fade into the bar and an arrow button at each end scrolls it by most
                // of a view (mouse, Tab and Space alike).
                Item {
                    id: toolbarStrip
                    objectName: "toolbarStrip"
                    readonly property bool overflows: toolbarScroller.contentWidth > width
                    readonly property bool canScrollLeft: overflows && toolbarScroller.contentX > 0.5
                    readonly property bool canScrollRight: overflows
                        && toolbarScroller.contentX < toolbarScroller.contentWidth - toolbarScroller.width - 0.5
                    Layout.fillWidth: true
                    Layout.preferredHeight: toolbarScroller.Layout.preferredHeight

                    component ScrollArrow: AbstractButton {
                        id: arrow
                        property bool pointsRight
                        implicitWidth: 22
                        height: 30
                        anchors.verticalCenter: parent.verticalCenter
                        visible: toolbarStrip.overflows
                        hoverEnabled: true
                        focusPolicy: Qt.TabFocus
                        contentItem: Text {
                            text: arrow.pointsRight ? "›" : "‹"
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            font.pixelSize: 20
                            font.bold: true
                            color: ViewerPalette.text
                            opacity: arrow.enabled ? 1 : 0.3
                        }
                        background: Rectangle {
                            radius: 7
                            color: arrow.hovered && arrow.enabled ? ViewerPalette.background : ViewerPalette.white
                            border.color: ViewerPalette.border
                            border.width: 1
                        }
                        FocusMark { shown: arrow.visualFocus; radius: 9 }
                        onClicked: toolbarScroller.scrollByPage(pointsRight ? 1 : -1)
                    }

                    ScrollArrow {
                        id: scrollLeftButton
                        objectName: "toolbarScrollLeft"
                        anchors.left: parent.left
                        anchors.leftMargin: toolbarScroller.ringRoom
                        enabled: toolbarStrip.canScrollLeft
                    }
                    Flickable {
                        id: toolbarScroller
                        objectName: "toolbarScroller"
                        // The buttons' focus rings stand 3 px outside them: room for them in the clip.
                        readonly property int ringRoom: 3
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        anchors.left: toolbarStrip.overflows ? scrollLeftButton.right : parent.left
                        anchors.right: toolbarStrip.overflows ? scrollRightButton.left : parent.right
                        Layout.preferredHeight: 30 + 2 * ringRoom
                        contentWidth: toolbar.implicitWidth + 2 * ringRoom
                        contentHeight: height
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
                        // A page at a time, by whole buttons: the first button cut at the right
                        // edge comes to the left one; back, the last one cut at the left edge
                        // comes to the right one. No button is ever stepped over.
                        function scrollByPage(direction) {
                            const buttons = []
                            for (let i = 0; i < toolbar.children.length; ++i) {
                                if (toolbar.children[i].visible && toolbar.children[i].width > 0)
                                    buttons.push(toolbar.children[i])
                            }
                            if (direction > 0) {
                                const cut = buttons.find(child => toolbar.x + child.x + child.width + ringRoom > contentX + width + 0.5)
                                if (cut)
                                    contentX = toolbar.x + cut.x - ringRoom
                            } else {
                                const cut = buttons.slice().reverse().find(child => toolbar.x + child.x - ringRoom < contentX - 0.5)
                                if (cut)
                                    contentX = toolbar.x + cut.x + cut.width + ringRoom - width
                            }
                            clampOffset()
                        }
                        // Tab onto a button scrolled out of sight brings it into view.
                        function reveal(item) {
                            let inside = item
                            while (inside && inside !== toolbar)
                                inside = inside.parent
                            if (!inside || item === toolbar)
                                return
                            const left = item.mapToItem(contentItem, 0, 0).x - ringRoom
                            const right = left + item.width + 2 * ringRoom
                            if (left < contentX)
                                contentX = left
                            else if (right > contentX + width)
                                contentX = right - width
                            clampOffset()
                        }
                        Connections {
                            target: session.Window.window
                            function onActiveFocusItemChanged() {
                                toolbarScroller.reveal(session.Window.activeFocusItem)
                            }
                        }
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
                            x: toolbarScroller.ringRoom
                            y: toolbarScroller.ringRoom
                            height: 30
                        }
                    }

                    ScrollArrow {
                        id: scrollRightButton
                        objectName: "toolbarScrollRight"
                        pointsRight: true
                        anchors.right: parent.right
                        anchors.rightMargin: toolbarScroller.ringRoom
                        enabled: toolbarStrip.canScrollRight
                    }

                    // The cut edges fade into the bar.
                    component EdgeFade: Rectangle {
                        property bool fadesLeft
                        width: 24
                        anchors.top: toolbarScroller.top
                        anchors.bottom: toolbarScroller.bottom
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0; color: ViewerPalette.withOpacity(ViewerPalette.white, fadesLeft ? 1 : 0) }
                            GradientStop { position: 1; color: ViewerPalette.withOpacity(ViewerPalette.white, fadesLeft ? 0 : 1) }
                        }
                    }
                    EdgeFade {
                        objectName: "toolbarFadeLeft"
                        fadesLeft: true
                        anchors.left: toolbarScroller.left
                        visible: toolbarStrip.canScrollLeft
                    }
                    EdgeFade {
                        objectName: "toolbarFadeRight"
                        anchors.right: toolbarScroller.right
                        visible: toolbarStrip.canScrollRight
                    }
                }
            }
        }

        RemoteScreenArea {
            objectName: "remoteScreenArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            view: session.view
        }

        // the route: direct peer-to-peer or through the relay, and none while no session socket
        // is open; then the model's status, the one place in a session that says the picture
        // waits (a paused agent leaves it frozen) or why the server cannot be reached
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 24
            color: ViewerPalette.white
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 12
                Text {
                    objectName: "transportLabel"
                    visible: session.model.session.isSessionConnected
                    text: session.view.loc(session.model.session.isDirectConnected ? "legacy.1be9cb4be6ea79c3" : "legacy.ed59d7f0ba839a13")
                    color: ViewerPalette.secondaryText
                    font.pixelSize: 12
                }
                Text {
                    objectName: "sessionStatus"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    text: session.model.session.statusText
                    textFormat: Text.PlainText
                    color: ViewerPalette.secondaryText
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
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
