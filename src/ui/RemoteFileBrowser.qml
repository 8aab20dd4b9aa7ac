import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The remote computer's files, one folder at a time, in a modal window over the main one, shown
// while the model's browser is: a pure view of it; a folder is asked for only after the viewer confirms it.
// Names and paths come from the remote computer and are shown as plain text.
Window {
    id: sheet

    required property var view
    readonly property var files: view.viewerModel.remoteFiles
    function loc(key) { return view.loc(key) }

    objectName: "remoteFileBrowser"
    title: loc("legacy.ac2673cc6e22f982")
    flags: Qt.Dialog
    modality: Qt.WindowModal
    width: 760
    height: 560
    minimumWidth: 760
    maximumWidth: 760
    minimumHeight: 560
    maximumHeight: 560
    color: ViewerPalette.background
    visible: files.showsRemoteFileBrowser
    onClosing: files.closeRemoteFileBrowser()
    onVisibleChanged: {
        if (visible) {
            requestActivate()
            content.forceActiveFocus()
        } else {
            // A folder question outlives no browser.
            sheet.view.pendingRemoteFolderDownload = undefined
        }
    }

    FocusScope {
        id: content
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: sheet.files.closeRemoteFileBrowser()

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Header.
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 20
                ColumnLayout {
                    spacing: 3
                    Text {
                        text: sheet.loc("legacy.ac2673cc6e22f982")
                        font.pixelSize: 20
                        font.bold: true
                        color: ViewerPalette.text
                    }
                    Text {
                        text: sheet.loc("legacy.cddefddf9ba194cc")
                        font.pixelSize: 12
                        color: ViewerPalette.secondaryText
                    }
                }
                Item { Layout.fillWidth: true }
                SheetButton {
                    objectName: "browserCloseButton"
                    prominent: true
                    text: sheet.loc("legacy.3d6241c71cba3846")
                    onClicked: sheet.files.closeRemoteFileBrowser()
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: ViewerPalette.border }

            // Path bar.
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                spacing: 8
                SheetButton {
                    objectName: "browserRootButton"
                    symbol: "desktopcomputer"
                    text: "PC"
                    onClicked: sheet.files.requestRemoteDirectory("")
                }
                SheetButton {
                    objectName: "browserParentButton"
                    symbol: "arrow.up"
                    text: sheet.loc("legacy.38cd77ad969b49ca")
                    enabled: sheet.files.remoteBrowserPath.length > 0
                    onClicked: sheet.files.openRemoteParentFolder()
                }
                Text {
                    objectName: "browserPath"
                    Layout.fillWidth: true
                    text: sheet.files.remoteBrowserPath.length > 0 ? sheet.files.shownRemoteBrowserPath
                                                                   : sheet.loc("legacy.3598f336da809562")
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: ViewerPalette.text
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                SheetButton {
                    objectName: "browserReloadButton"
                    symbol: "arrow.clockwise"
                    onClicked: sheet.files.requestRemoteDirectory(sheet.files.remoteBrowserPath)
                }
            }

            // Content: loading over the error over the list.
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                readonly property string shows: sheet.files.isLoadingRemoteBrowser ? "loading"
                                              : sheet.files.remoteBrowserError.length > 0 ? "error" : "list"
                objectName: "browserContent"

                ColumnLayout {
                    objectName: "browserLoading"
                    anchors.centerIn: parent
                    visible: parent.shows === "loading"
                    spacing: 8
                    BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: parent.visible }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: sheet.loc("legacy.2202c663559cc23c")
                        font.pixelSize: 12
                        color: ViewerPalette.secondaryText
                    }
                }
                ColumnLayout {
                    objectName: "browserError"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 80, 520)
                    visible: parent.shows === "error"
                    spacing: 6
                    SheetGlyph {
                        Layout.alignment: Qt.AlignHCenter
                        symbol: "exclamationmark.folder"
                        size: 40
                        tint: ViewerPalette.secondaryText
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: sheet.loc("legacy.580a32785416dbe9")
                        font.pixelSize: 15
                        font.bold: true
                        color: ViewerPalette.text
                    }
                    Text {
                        objectName: "browserErrorText"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: sheet.files.remoteBrowserError
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: ViewerPalette.secondaryText
                    }
                }
                ListView {
                    id: list
                    objectName: "browserList"
                    anchors.fill: parent
                    visible: parent.shows === "list"
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}
                    model: sheet.files.remoteBrowserEntries
                    delegate: RemoteFileRow {
                        id: entryRow
                        width: list.width
                        view: sheet.view
                        onOpenRequested: sheet.files.requestRemoteDirectory(entryRow.entry.fullPath)
                        onDownloadRequested: {
                            // The question keeps its own copy: the row goes with the next listing.
                            if (entryRow.entry.isDirectory)
                                sheet.view.pendingRemoteFolderDownload = {
                                    name: entryRow.entry.name,
                                    fullPath: entryRow.entry.fullPath
                                }
                            else
                                sheet.files.downloadRemoteFile(entryRow.entry.fullPath)
                        }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: ViewerPalette.border }

            // Footer.
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 20
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        objectName: "browserStatus"
                        Layout.fillWidth: true
                        text: sheet.files.remoteBrowserStatus.length > 0 ? sheet.files.remoteBrowserStatus
                                                                         : sheet.loc("legacy.ad4d5cbd81ee33f0")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: ViewerPalette.text
                    }
                    Text {
                        Layout.fillWidth: true
                        text: sheet.loc("legacy.3805bec9bbcc844c")
                        elide: Text.ElideRight
                        font.pixelSize: 11
                        color: ViewerPalette.secondaryText
                    }
                }
                SheetButton {
                    objectName: "browserReceivedFolderButton"
                    text: sheet.loc("legacy.26f6b03fd43dbdb1")
                    onClicked: sheet.view.viewerModel.fileTransfer.openReceivedFilesFolder()
                }
            }
        }

        // The folder question: a folder goes only after the viewer says so.
        ModelAlert {
            objectName: "folderDownloadConfirmation"
            view: sheet.view
            shown: sheet.view.pendingRemoteFolderDownload !== undefined
            title: sheet.loc("legacy.93c0356093885326")
            message: shown ? sheet.view.format("file.receive_folder_prompt",
                                               [sheet.view.pendingRemoteFolderDownload.name]) : ""
            acceptText: sheet.loc("legacy.a00d394512ff4d7b")
            cancelText: sheet.loc("legacy.61a9de83590f666c")
            onAccepted: {
                const folder = sheet.view.pendingRemoteFolderDownload
                sheet.view.pendingRemoteFolderDownload = undefined
                sheet.files.downloadRemoteFile(folder.fullPath)
            }
            onDismissed: sheet.view.pendingRemoteFolderDownload = undefined
            onClosed: content.forceActiveFocus()
        }
    }
}
