import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// One further monitor of the remote computer in a window of its own: its part of the streamed
// frame, fitted or at a chosen zoom, and input, paste and drop for the whole remote desktop.
Window {
    id: window

    required property var monitorView
    property alias zoom: zoomState
    property alias usesAutomaticZoom: zoomState.usesAutomaticZoom
    property alias zoomPercent: zoomState.zoomPercent
    // Reading the chosen language in the lookups makes every text redraw when it changes.
    readonly property string language: ViewerLanguage.code

    width: 960
    height: 640
    minimumWidth: 520
    minimumHeight: 360
    title: monitorView.title
    color: ViewerPalette.background

    onClosing: window.monitorView.windowClosing()

    // The view goes first when the window closes; the window's texts are not read after.
    function localized(key) {
        return window.language.length >= 0 && window.monitorView ? window.monitorView.localized(key) : key
    }

    ZoomState {
        id: zoomState
        fittingArea: Qt.size(monitorArea.width, monitorArea.height)
        imageSize: window.monitorView.imageSize
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 46
            color: ViewerPalette.white
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 12
                Button {
                    objectName: "fitButton"
                    flat: true
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    text: window.localized(window.usesAutomaticZoom ? "legacy.ff45286dd372a6f6"
                                                                     : "legacy.f96c4cad26a700ae")
                    onClicked: window.usesAutomaticZoom = true
                }
                Label {
                    text: window.localized("legacy.5ebb2518dcfe584a")
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: ViewerPalette.text
                }
                ZoomSlider {
                    objectName: "zoomSlider"
                    Layout.preferredWidth: 180
                    zoom: zoomState
                    Accessible.name: window.localized("legacy.5ebb2518dcfe584a")
                }
                Label {
                    objectName: "zoomLabel"
                    Layout.preferredWidth: 48
                    horizontalAlignment: Text.AlignRight
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: ViewerPalette.accent
                    text: window.usesAutomaticZoom ? window.localized("legacy.0233abaf7c44b5d1")
                                                   : Math.trunc(window.zoomPercent) + "%"
                }
                Item {
                    Layout.fillWidth: true
                }
            }
        }

        Rectangle {
            id: monitorArea
            objectName: "monitorArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: ViewerPalette.black
            clip: true

            BusyIndicator {
                objectName: "monitorBusy"
                anchors.centerIn: parent
                width: 64
                height: 64
                running: visible
                visible: !window.monitorView.hasImage
                palette.dark: ViewerPalette.white
            }

            Component {
                id: monitorImage
                Item {
                    RemoteFrameItem {
                        objectName: "monitorFrame"
                        anchors.fill: parent
                        mailbox: window.monitorView.mailbox
                        sourceRect: window.monitorView.sourceRect
                    }
                    RemoteInputItem {
                        anchors.fill: parent
                        imageSize: window.monitorView.imageSize
                        onInput: payload => window.monitorView.forwardInput(payload)
                        onFilesPasted: urls => window.monitorView.sendPastedFiles(urls)
                        onFilesDropped: (urls, point) => window.monitorView.sendDroppedFiles(urls, point)
                    }
                }
            }

            Loader {
                anchors.fill: parent
                active: window.monitorView.hasImage && window.usesAutomaticZoom
                sourceComponent: monitorImage
            }

            ScrollView {
                id: zoomed
                objectName: "monitorScroll"
                anchors.fill: parent
                visible: window.monitorView.hasImage && !window.usesAutomaticZoom
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOn
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                readonly property real imageWidth: Math.max(window.zoomPercent * window.monitorView.imageSize.width / 100, 1)
                readonly property real imageHeight: Math.max(window.zoomPercent * window.monitorView.imageSize.height / 100, 1)
                contentWidth: Math.max(imageWidth, availableWidth)
                contentHeight: Math.max(imageHeight, availableHeight)
                Item {
                    width: zoomed.contentWidth
                    height: zoomed.contentHeight
                    Loader {
                        objectName: "zoomedMonitorImage"
                        anchors.centerIn: parent
                        width: zoomed.imageWidth
                        height: zoomed.imageHeight
                        active: zoomed.visible
                        sourceComponent: monitorImage
                    }
                }
            }
        }
    }
}
