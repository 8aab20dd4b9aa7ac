import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The remote screen on black: the image fitted to the area or, at a manual zoom, at its zoomed
// size in a scroll view; the placeholder while there is no image; the reconnecting banner.
Rectangle {
    id: area

    required property var view
    readonly property var model: view.viewerModel
    readonly property var bridge: view.bridge
    readonly property size frameSize: bridge.frameSize
    readonly property bool hasFrame: frameSize.width > 0 && frameSize.height > 0

    color: ViewerPalette.black
    clip: true

    Binding {
        target: area.view.zoom
        property: "fittingArea"
        value: Qt.size(area.width, area.height)
    }
    Binding {
        target: area.view.zoom
        property: "imageSize"
        value: area.frameSize
    }

    // The image with what lies over it; one surface takes the input: drawing or remote control.
    Component {
        id: imageStack
        Item {
            RemoteFrameItem {
                anchors.fill: parent
                mailbox: area.model.frameMailbox
                sourceRect: area.model.mainFrameRect
            }
            DrawingOverlay {
                objectName: "drawingOverlay"
                anchors.fill: parent
                model: area.model
                imageSize: area.frameSize
                language: area.view.language
            }
            CursorOverlay {
                anchors.fill: parent
                visible: area.bridge.cursorShown
                view: area.view
                imageSize: area.frameSize
            }
            Loader {
                anchors.fill: parent
                sourceComponent: area.model.drawing.isDrawingActive ? drawingSurface : inputSurface
            }
        }
    }
    Component {
        id: inputSurface
        RemoteInputItem {
            objectName: "remoteInputSurface"
            imageSize: area.frameSize
            onInput: payload => area.bridge.forwardRemoteInput(payload)
            onFilesPasted: urls => area.bridge.sendPastedFiles(urls)
            onFilesDropped: (urls, point) => area.bridge.sendDroppedFiles(urls, point)
        }
    }
    Component {
        id: drawingSurface
        DrawingInputItem {
            objectName: "drawingSurface"
            imageSize: area.frameSize
            onStrokeBegan: point => area.bridge.beginDrawingStroke(point)
            onStrokeAppended: point => area.model.drawing.continueDrawingStroke(point.x, point.y)
            onStrokeEnded: point => area.model.drawing.endDrawingStroke(point.x, point.y)
        }
    }

    Loader {
        anchors.fill: parent
        active: area.hasFrame && area.view.usesAutomaticZoom
        sourceComponent: imageStack
    }

    ScrollView {
        id: zoomed
        anchors.fill: parent
        visible: area.hasFrame && !area.view.usesAutomaticZoom
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOn
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        readonly property size contentSize: area.bridge.zoomedContentSize(area.view.zoomPercent, area.frameSize)
        contentWidth: Math.max(contentSize.width, availableWidth)
        contentHeight: Math.max(contentSize.height, availableHeight)
        Component.onCompleted: contentItem.interactive = false  // dragging belongs to the remote screen
        Item {
            width: zoomed.contentWidth
            height: zoomed.contentHeight
            Loader {
                active: zoomed.visible
                anchors.centerIn: parent
                width: zoomed.contentSize.width
                height: zoomed.contentSize.height
                sourceComponent: imageStack
            }
        }
    }

    ColumnLayout {
        objectName: "remotePlaceholder"
        anchors.centerIn: parent
        visible: !area.hasFrame
        spacing: 14
        SymbolImage {
            Layout.alignment: Qt.AlignHCenter
            symbol: "display"
            tint: ViewerPalette.white
            size: 58
            opacity: 0.72
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: area.view.loc("legacy.ff79f1ba5e8a2006")
            color: ViewerPalette.white
            opacity: 0.72
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
    }

    RoundedShadow {
        anchors.fill: banner
        anchors.margins: -margin
        visible: banner.visible
        cornerRadius: banner.radius
        blurRadius: 12
        offset: Qt.point(0, 4)
        color: ViewerPalette.withOpacity(ViewerPalette.black, 0.28)
    }
    Rectangle {
        id: banner
        objectName: "reconnectingBanner"
        anchors.centerIn: parent
        visible: area.model.session.isReconnecting
        width: bannerText.implicitWidth + 108
        height: Math.max(58, bannerText.implicitHeight + 20)
        radius: 10
        color: ViewerPalette.withOpacity(ViewerPalette.bannerBackground, 0.94)
        Text {
            id: bannerText
            anchors.centerIn: parent
            text: area.view.loc("legacy.80f4918a5441a48d")
            color: ViewerPalette.white
            font.pixelSize: 18
            font.bold: true
        }
    }
}
