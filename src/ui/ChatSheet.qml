import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The session chat over the main window while the model's chat panel is open: the lines of the
// session with their read marks, and the composer. The draft is the main view's (`chatDraft`),
// so it outlives the sheet; it is emptied only when the model took the line.
Popup {
    id: sheet

    required property var view
    readonly property var chat: view.viewerModel.chat

    objectName: "chatSheet"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 360
    height: 480
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0

    readonly property bool shown: chat.showsSessionChat
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    // Escape or the close button: the model's flag follows.
    onClosed: chat.closeChatPanel()
    onOpened: {
        field.forceActiveFocus()
        scrollToLatest()
    }

    // The send action of the button and of Return in the field.
    function sendDraft() {
        if (view.chatDraft.trim().length === 0)
            return
        if (chat.sendChatMessage(view.chatDraft))
            view.chatDraft = ""
    }

    // On the next turn, once the new row exists: the newest line at the bottom edge.
    function scrollToLatest() {
        if (list.count > 0)
            Qt.callLater(list.positionViewAtEnd)
    }

    background: Rectangle { color: ViewerPalette.background; border.color: ViewerPalette.border }

    contentItem: ColumnLayout {
        spacing: 0

        Rectangle {
            objectName: "chatHeader"
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            color: ViewerPalette.white
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                Text {
                    objectName: "chatTitle"
                    Layout.fillWidth: true
                    text: sheet.view.format("chat.with_name", [sheet.view.viewerModel.remoteDisplayName])
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 15
                    font.bold: true
                    color: ViewerPalette.text
                }
                DialogButton {
                    objectName: "chatCloseButton"
                    text: sheet.view.loc("legacy.3d6241c71cba3846")
                    onClicked: sheet.chat.closeChatPanel()
                }
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: ViewerPalette.border }

        ListView {
            id: list
            objectName: "chatMessageList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            // The list's 10 points above and below, as header and footer: scrolling to the end
            // takes the footer into account, not a bottom margin. Above the oldest line kept, how
            // many earlier ones the history let go.
            header: Item {
                width: ListView.view ? ListView.view.width : 0
                height: droppedNote.visible ? droppedNote.height + 18 : 10
                Text {
                    id: droppedNote
                    objectName: "chatDroppedLines"
                    visible: sheet.chat.droppedChatLineCount > 0
                    x: 10
                    y: 10
                    width: parent.width - 20
                    text: visible ? sheet.view.format("chat.earlier_lines_let_go", [sheet.chat.droppedChatLineCount]) : ""
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font.pixelSize: 10
                    color: ViewerPalette.secondaryText
                }
            }
            footer: Item { height: 10 }
            model: sheet.chat.chatMessages
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            // Whoever wrote the new line and wherever the reader had scrolled to.
            onCountChanged: sheet.scrollToLatest()
            // One row per line; its roles are the line's fields, and a read mark changes them
            // in place.
            delegate: ChatMessageRow {
                required property var model
                view: sheet.view
                line: model
                width: ListView.view.width - 20
                x: 10
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: ViewerPalette.border }

        Rectangle {
            objectName: "chatComposer"
            Layout.fillWidth: true
            Layout.preferredHeight: composerRow.implicitHeight + 20
            color: ViewerPalette.white
            RowLayout {
                id: composerRow
                anchors.fill: parent
                anchors.margins: 10
                spacing: 8
                ScrollView {
                    id: fieldScroller
                    objectName: "chatComposerScroller"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignBottom
                    // One line up to four; longer text scrolls inside the field.
                    Layout.preferredHeight: Math.min(field.implicitHeight, field.fourLinesHeight)
                    TextArea {
                        id: field
                        objectName: "chatComposerField"
                        readonly property real fourLinesHeight: 4 * fontMetrics.lineSpacing + topPadding + bottomPadding
                        placeholderText: sheet.view.loc("legacy.3410886e964c11aa")
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: 13
                        color: ViewerPalette.text
                        background: Rectangle {
                            radius: 6
                            color: ViewerPalette.white
                            border.color: field.activeFocus ? ViewerPalette.accent : ViewerPalette.border
                        }
                        Component.onCompleted: text = sheet.view.chatDraft
                        onTextChanged: if (text !== sheet.view.chatDraft) sheet.view.chatDraft = text
                        // Tab goes on to the send button rather than into the line.
                        Keys.onTabPressed: event => {
                            event.accepted = true
                            field.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        }
                        Keys.onBacktabPressed: event => {
                            event.accepted = true
                            field.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        }
                        Keys.onPressed: event => {
                            if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                    && !(event.modifiers & (Qt.ShiftModifier | Qt.AltModifier))) {
                                event.accepted = true
                                sheet.sendDraft()
                            }
                        }
                        FontMetrics { id: fontMetrics; font: field.font }
                    }
                }
                DialogButton {
                    objectName: "chatSendButton"
                    Layout.alignment: Qt.AlignBottom
                    isDefault: true
                    text: sheet.view.loc("legacy.187135df57d83d34")
                    enabled: sheet.view.chatDraft.trim().length > 0
                    opacity: enabled ? 1 : 0.5
                    onClicked: sheet.sendDraft()
                }
            }
        }
    }

    Connections {
        target: sheet.view
        function onChatDraftChanged() {
            if (field.text !== sheet.view.chatDraft)
                field.text = sheet.view.chatDraft
        }
    }
}
