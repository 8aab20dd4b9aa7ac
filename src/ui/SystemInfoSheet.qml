import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// What the agent reported about the remote computer, in six tabs, in a modal window over the
// main one. A refresh keeps the report on screen; the tab chosen lives in the main view and
// survives closing. Every value comes from the remote computer and is shown as plain text.
Window {
    id: sheet

    required property var view
    readonly property var info: view.viewerModel.systemInformation
    readonly property var payload: info.systemInfo
    function loc(key) { return view.loc(key) }

    readonly property var tabs: [
        { name: "summary", title: "legacy.82aa63c8d48fc1c9" },
        { name: "findings", title: "legacy.f5f193a6cde2136a" },
        { name: "hardware", title: "legacy.eb0e975106b578a6" },
        { name: "network", title: "legacy.2a7c733a9ebdc81a" },
        { name: "security", title: "legacy.36cf70fc0e92af24" },
        { name: "devices", title: "legacy.a470bb1ddf354d88" }
    ]
    readonly property string tab: view.selectedSystemInfoTab
    // An absent list counts as empty.
    readonly property var rows: payload && payload[tab] ? payload[tab] : []

    objectName: "systemInfoSheet"
    title: loc("legacy.902c4cb6d5e52992")
    flags: Qt.Dialog
    modality: Qt.WindowModal
    width: 760
    height: 560
    minimumWidth: 760
    minimumHeight: 560
    color: ViewerPalette.white
    visible: info.showsSystemInfo
    onClosing: info.closeSystemInfo()
    onVisibleChanged: {
        if (visible) {
            requestActivate()
            content.forceActiveFocus()
        }
    }

    FocusScope {
        id: content
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: sheet.info.closeSystemInfo()

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Header.
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 18
                spacing: 8
                ColumnLayout {
                    spacing: 3
                    Text {
                        text: sheet.loc("legacy.902c4cb6d5e52992")
                        font.pixelSize: 20
                        font.bold: true
                        color: ViewerPalette.text
                    }
                    Text {
                        text: sheet.loc("legacy.1645ea9b5d5cf9d5")
                        font.pixelSize: 12
                        color: ViewerPalette.secondaryText
                    }
                }
                Item { Layout.fillWidth: true }
                SheetButton {
                    objectName: "systemInfoRefreshButton"
                    text: sheet.loc("legacy.7f8a231d49313231")
                    enabled: !sheet.info.isLoadingSystemInfo
                    onClicked: sheet.info.requestSystemInfo()
                }
                SheetButton {
                    objectName: "systemInfoCloseButton"
                    prominent: true
                    text: sheet.loc("legacy.3d6241c71cba3846")
                    onClicked: sheet.info.closeSystemInfo()
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: ViewerPalette.border }

            // Middle: the first report's wait, no report, or the tabs (also while refreshing).
            Item {
                objectName: "systemInfoMiddle"
                Layout.fillWidth: true
                Layout.fillHeight: true
                readonly property string shows: sheet.payload ? "tabs"
                                              : sheet.info.isLoadingSystemInfo ? "loading" : "empty"

                ColumnLayout {
                    objectName: "systemInfoLoading"
                    anchors.centerIn: parent
                    visible: parent.shows === "loading"
                    spacing: 12
                    BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: parent.visible }
                    Text {
                        text: sheet.loc("legacy.fd66adf96a7d8601")
                        font.pixelSize: 12
                        color: ViewerPalette.secondaryText
                    }
                }
                Text {
                    objectName: "systemInfoEmpty"
                    anchors.centerIn: parent
                    visible: parent.shows === "empty"
                    text: sheet.loc("legacy.1bb38ce34a130896")
                    font.pixelSize: 12
                    color: ViewerPalette.secondaryText
                }
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    visible: parent.shows === "tabs"
                    spacing: 0

                    Row {
                        Layout.leftMargin: 8
                        Layout.rightMargin: 8
                        Layout.bottomMargin: 10
                        spacing: 6
                        Repeater {
                            model: sheet.tabs
                            AbstractButton {
                                id: tabButton
                                required property var modelData
                                readonly property bool selected: sheet.tab === modelData.name
                                objectName: "systemInfoTab_" + modelData.name
                                implicitWidth: caption.implicitWidth + 28
                                implicitHeight: 32
                                onClicked: sheet.view.selectedSystemInfoTab = modelData.name
                                contentItem: Text {
                                    id: caption
                                    text: sheet.loc(tabButton.modelData.title)
                                    font.pixelSize: 12
                                    font.weight: tabButton.selected ? Font.DemiBold : Font.Medium
                                    color: tabButton.selected ? ViewerPalette.white : ViewerPalette.text
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                }
                                background: Rectangle {
                                    radius: 7
                                    color: tabButton.selected ? ViewerPalette.accent : ViewerPalette.background
                                    border.width: 1
                                    border.color: tabButton.selected ? ViewerPalette.accent : ViewerPalette.border
                                }
                            }
                        }
                    }

                    // The tab box.
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        color: ViewerPalette.white
                        radius: 8
                        border.color: ViewerPalette.border
                        clip: true
                        Flickable {
                            id: box
                            objectName: "systemInfoBox"
                            anchors.fill: parent
                            anchors.margins: 1
                            contentHeight: list.implicitHeight
                            boundsBehavior: Flickable.StopAtBounds
                            clip: true
                            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                            Column {
                                id: list
                                width: box.width
                                spacing: sheet.tab === "findings" ? 8 : 0
                                topPadding: sheet.tab === "findings" ? 8 : 0
                                bottomPadding: topPadding
                                Text {
                                    objectName: "systemInfoNoRows"
                                    visible: sheet.rows.length === 0
                                    width: parent.width
                                    padding: 30
                                    text: sheet.loc(sheet.tab === "findings" ? "legacy.0f6f4612dad69d38"
                                                                             : "legacy.0221811dfeb165bd")
                                    font.pixelSize: 12
                                    color: ViewerPalette.secondaryText
                                }
                                Repeater {
                                    model: sheet.tab === "findings" ? [] : sheet.rows
                                    SystemInfoEntryRow { width: list.width }
                                }
                                Repeater {
                                    model: sheet.tab === "findings" ? sheet.rows : []
                                    SystemInfoFindingCard { x: 8; width: list.width - 16 }
                                }
                            }
                        }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: ViewerPalette.border }

            // Footer.
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 38
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                Text {
                    objectName: "systemInfoFooter"
                    Layout.fillWidth: true
                    text: sheet.payload && sheet.payload.error ? sheet.payload.error
                                                               : sheet.loc("legacy.1ec7d22db1e59ab8")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: ViewerPalette.secondaryText
                }
                BusyIndicator {
                    objectName: "systemInfoFooterProgress"
                    visible: sheet.info.isLoadingSystemInfo
                    running: visible
                    implicitWidth: 18
                    implicitHeight: 18
                }
            }
        }
    }
}
