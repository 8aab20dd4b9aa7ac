import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// Picks local files and folders to send, several at once and both kinds together (the desktop's
// file dialogs pick either files or one folder). Emits `chosen` with the picked items' URLs.
// A row is one control: a click anywhere on it ticks or unticks it, a double-click opens a
// folder; its box only shows the tick. Keyboard: arrows move along the rows, Space ticks, Return
// opens a folder.
Popup {
    id: chooser

    required property var view
    // The folder listed; the home folder each time the chooser opens.
    readonly property FileChooserFolder listing: FileChooserFolder { }
    // URL text -> URL of every picked item; kept across folders.
    property var picked: ({})
    readonly property int pickedCount: Object.keys(picked).length
    signal chosen(var urls)

    function loc(key) { return view.loc(key) }
    function isPicked(url) { return picked[url.toString()] !== undefined }
    function toggle(url) {
        const next = Object.assign({}, picked)
        const key = url.toString()
        if (next[key] !== undefined)
            delete next[key]
        else
            next[key] = url
        picked = next
    }
    function openFolder(url) { listing.folder = url }
    function openParent() {
        if (listing.parentFolder.toString().length > 0)
            listing.folder = listing.parentFolder
    }
    function pickedUrls() { return Object.keys(picked).sort().map(key => picked[key]) }
    function nameAt(row) { return listing.nameAt(row) }
    function send() {
        const urls = pickedUrls()
        close()
        if (urls.length > 0)
            chosen(urls)
    }

    objectName: "fileChooser"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(560, parent ? parent.width - 40 : 560)
    height: Math.min(440, parent ? parent.height - 40 : 440)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 16

    onAboutToShow: {
        picked = ({})
        listing.folder = FileChooserPlaces.home
    }
    onOpened: entries.forceActiveFocus()
    // The items were picked for this session: the chooser goes with it, so that nothing picked
    // here is left to send into no session, or into the next one.
    Connections {
        target: chooser.view.viewerModel.session
        function onIsSupportActiveChanged() {
            if (!chooser.view.viewerModel.session.isSupportActive)
                chooser.close()
        }
    }
    // Each folder is shown from its first row.
    Connections {
        target: chooser.listing
        function onFolderChanged() {
            entries.currentIndex = chooser.listing.count > 0 ? 0 : -1
            entries.positionViewAtBeginning()
        }
    }

    background: Rectangle {
        radius: 12
        color: ViewerPalette.white
        border.color: ViewerPalette.border
    }

    contentItem: ColumnLayout {
        spacing: 10
        Text {
            Layout.fillWidth: true
            text: loc("file.choose_to_send")
            color: ViewerPalette.text
            font.pixelSize: 14
            font.bold: true
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            DialogButton {
                objectName: "fileChooserParent"
                text: loc("file.chooser_parent")
                enabled: chooser.listing.parentFolder.toString().length > 0
                onClicked: chooser.openParent()
            }
            DialogButton {
                objectName: "fileChooserHome"
                text: loc("file.chooser_home")
                onClicked: chooser.openFolder(FileChooserPlaces.home)
            }
            Text {
                objectName: "fileChooserPath"
                Layout.fillWidth: true
                text: chooser.listing.path
                textFormat: Text.PlainText
                color: ViewerPalette.secondaryText
                font.pixelSize: 12
                elide: Text.ElideMiddle
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "transparent"
            border.color: ViewerPalette.border
            radius: 6
            ListView {
                id: entries
                objectName: "fileChooserEntries"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                activeFocusOnTab: true
                boundsBehavior: Flickable.StopAtBounds
                model: chooser.listing
                ScrollBar.vertical: ScrollBar { }
                Keys.onSpacePressed: if (currentItem) chooser.toggle(currentItem.fileUrl)
                Keys.onReturnPressed: if (currentItem && currentItem.fileIsDir) chooser.openFolder(currentItem.fileUrl)
                Keys.onEnterPressed: if (currentItem && currentItem.fileIsDir) chooser.openFolder(currentItem.fileUrl)
                delegate: ItemDelegate {
                    id: row
                    required property int index
                    required property url fileUrl
                    required property string fileName
                    required property bool fileIsDir
                    objectName: "fileChooserRow:" + fileName
                    width: ListView.view.width
                    // Everything the row draws lies inside its own height: a row taller inside
                    // than outside draws over the next row, which then takes the clicks aimed at it.
                    implicitHeight: 32
                    topPadding: 0
                    bottomPadding: 0
                    leftPadding: 10
                    rightPadding: 10
                    focusPolicy: Qt.NoFocus
                    onClicked: {
                        entries.currentIndex = index
                        chooser.toggle(fileUrl)
                    }
                    // The double-click's first click ticked the folder: opening it is all it asked.
                    onDoubleClicked: if (fileIsDir) {
                        chooser.toggle(fileUrl)
                        chooser.openFolder(fileUrl)
                    }
                    background: Rectangle {
                        color: row.ListView.isCurrentItem && entries.activeFocus ? ViewerPalette.accentTint
                             : (row.hovered ? ViewerPalette.background : "transparent")
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        Rectangle {
                            objectName: "fileChooserCheck"
                            readonly property bool checked: chooser.isPicked(row.fileUrl)
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                            radius: 3
                            color: checked ? ViewerPalette.accent : ViewerPalette.white
                            border.width: 1.5
                            border.color: checked ? ViewerPalette.accent : ViewerPalette.secondaryText
                            SymbolImage {
                                anchors.centerIn: parent
                                visible: parent.checked
                                symbol: "checkmark"
                                tint: ViewerPalette.white
                                size: 12
                            }
                        }
                        SheetGlyph {
                            symbol: row.fileIsDir ? "folder.fill" : "doc.fill"
                            size: 16
                            tint: row.fileIsDir ? ViewerPalette.accent : ViewerPalette.secondaryText
                        }
                        Text {
                            objectName: "fileChooserName"
                            Layout.fillWidth: true
                            text: row.fileName + (row.fileIsDir ? "/" : "")
                            textFormat: Text.PlainText
                            color: ViewerPalette.text
                            font.pixelSize: 13
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            DialogButton {
                objectName: "fileChooserCancel"
                text: loc("common.cancel")
                onClicked: chooser.close()
            }
            DialogButton {
                objectName: "fileChooserSend"
                text: loc("file.send")
                enabled: chooser.pickedCount > 0
                isDefault: true
                onClicked: chooser.send()
            }
        }
    }
}
