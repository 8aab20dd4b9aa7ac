import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import ParlorvineUi

// Picks local files and folders to send, several at once and both kinds together (Qt's own
// dialogs pick either files or one folder). Emits `chosen` with the picked items' URLs.
Popup {
    id: chooser

    required property var view
    // The folder's listing, made the first time the chooser opens: a folder model lists and
    // watches a folder (the working one, unless told otherwise) as soon as it exists, which the
    // viewer's start has no use for.
    property FolderListModel listing: null
    // The folder listed; the home folder each time the chooser opens.
    readonly property url folder: listing ? listing.folder : ""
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
    function openFolder(url) { if (listing) listing.folder = url }
    function openParent() { if (listing && listing.parentFolder.toString().length > 0) listing.folder = listing.parentFolder }
    function send() {
        const urls = Object.keys(picked).sort().map(key => picked[key])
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
        if (listing)
            listing.folder = FileChooserPlaces.home
        else
            listing = listingComponent.createObject(chooser, { folder: FileChooserPlaces.home })
    }

    background: Rectangle {
        radius: 12
        color: ViewerPalette.white
        border.color: ViewerPalette.border
    }

    Component {
        id: listingComponent
        FolderListModel {
            showDirs: true
            showDirsFirst: true
            showDotAndDotDot: false
            showHidden: false
            showOnlyReadable: true
            sortCaseSensitive: false
        }
    }

    // Built with the listing, the first time the chooser opens.
    contentItem: Loader {
        active: chooser.listing !== null
        sourceComponent: chooserContent
    }
    Component {
        id: chooserContent
        ColumnLayout {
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
                Button {
                    objectName: "fileChooserParent"
                    text: loc("file.chooser_parent")
                    enabled: chooser.listing !== null && chooser.listing.parentFolder.toString().length > 0
                    onClicked: chooser.openParent()
                }
                Button {
                    objectName: "fileChooserHome"
                    text: loc("file.chooser_home")
                    onClicked: chooser.openFolder(FileChooserPlaces.home)
                }
                Text {
                    Layout.fillWidth: true
                    text: decodeURIComponent(chooser.folder.toString().replace(/^file:\/\//, ""))
                    textFormat: Text.PlainText
                    color: ViewerPalette.secondaryText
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
                    model: chooser.listing
                    ScrollBar.vertical: ScrollBar { }
                    delegate: ItemDelegate {
                        id: row
                        required property url fileUrl
                        required property string fileName
                        required property bool fileIsDir
                        objectName: "fileChooserRow:" + fileName
                        width: ListView.view.width
                        height: 30
                        onClicked: chooser.toggle(fileUrl)
                        onDoubleClicked: if (fileIsDir) chooser.openFolder(fileUrl)
                        contentItem: RowLayout {
                            spacing: 8
                            CheckBox {
                                checked: chooser.isPicked(row.fileUrl)
                                onClicked: chooser.toggle(row.fileUrl)
                            }
                            Text {
                                Layout.fillWidth: true
                                text: row.fileName + (row.fileIsDir ? "/" : "")
                                textFormat: Text.PlainText
                                color: ViewerPalette.text
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "fileChooserCancel"
                    text: loc("common.cancel")
                    onClicked: chooser.close()
                }
                Button {
                    objectName: "fileChooserSend"
                    text: loc("file.send")
                    enabled: chooser.pickedCount > 0
                    highlighted: true
                    onClicked: chooser.send()
                }
            }
        }
    }
}

