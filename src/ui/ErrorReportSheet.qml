import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The error report: the viewer's memo (at most 2000 user-perceived characters) sent to the
// service with the diagnostic log. Cancel and Escape close it also while a report is on its way
// (the report is not withdrawn); only the send button waits for the report.
Popup {
    id: sheet

    required property var view
    readonly property var report: view.viewerModel.errorReport
    function loc(key) { return view.loc(key) }

    objectName: "errorReportSheet"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 440
    height: 270
    padding: 22
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape

    readonly property bool shown: report.showsErrorReport
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onOpened: memo.forceActiveFocus()
    onClosed: report.closeErrorReport()

    background: Rectangle {
        radius: 12
        color: ViewerPalette.background
        border.color: ViewerPalette.border
    }

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            text: sheet.loc("legacy.959027679496638d")
            font.pixelSize: 18
            font.bold: true
            color: ViewerPalette.text
        }
        Text {
            Layout.fillWidth: true
            text: sheet.loc("legacy.aaa7ca6fbf509751")
            elide: Text.ElideRight
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: ViewerPalette.text
        }
        Text {
            Layout.fillWidth: true
            text: sheet.loc("legacy.a3ff2c62ebb3c4e8")
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ViewerPalette.secondaryText
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 7
            color: ViewerPalette.white
            border.color: ViewerPalette.border
            clip: true
            Flickable {
                id: memoScroller
                anchors.fill: parent
                anchors.margins: 6
                contentHeight: memo.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                TextEdit {
                    id: memo
                    objectName: "errorReportMemo"
                    width: memoScroller.width
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    font.pixelSize: 13
                    color: ViewerPalette.text
                    selectionColor: ViewerPalette.accent
                    text: sheet.report.errorReportMemo
                    // In the walk of Tab and Shift+Tab; Tab goes on to the buttons, as everywhere
                    // else, rather than into the text: the keyboard user would be held in the field.
                    activeFocusOnTab: true
                    Keys.onTabPressed: event => {
                        event.accepted = true
                        memo.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    }
                    Keys.onBacktabPressed: event => {
                        event.accepted = true
                        memo.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    }
                    // Every change runs the limit; text past it is taken back at once.
                    onTextChanged: {
                        if (text === sheet.report.errorReportMemo)
                            return
                        sheet.report.editMemo(text)
                        if (text !== sheet.report.errorReportMemo) {
                            const position = cursorPosition
                            text = sheet.report.errorReportMemo
                            cursorPosition = Math.min(position, length)
                        }
                    }
                    onCursorRectangleChanged: {
                        if (cursorRectangle.y < memoScroller.contentY)
                            memoScroller.contentY = cursorRectangle.y
                        else if (cursorRectangle.y + cursorRectangle.height > memoScroller.contentY + memoScroller.height)
                            memoScroller.contentY = cursorRectangle.y + cursorRectangle.height - memoScroller.height
                    }
                    Connections {
                        target: sheet.report
                        function onErrorReportMemoChanged() {
                            if (memo.text !== sheet.report.errorReportMemo)
                                memo.text = sheet.report.errorReportMemo
                        }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "errorReportCounter"
                text: sheet.report.memoLength + "/2000"
                font.pixelSize: 10
                color: ViewerPalette.secondaryText
            }
            Item { Layout.fillWidth: true }
            DialogButton {
                objectName: "errorReportCancelButton"
                text: sheet.loc("legacy.61a9de83590f666c")
                onClicked: sheet.close()
            }
            DialogButton {
                objectName: "errorReportSendButton"
                isDefault: true
                enabled: !sheet.report.isSubmittingErrorReport
                opacity: enabled ? 1 : 0.6
                text: sheet.report.isSubmittingErrorReport ? sheet.loc("legacy.5b22913a4ae3def5")
                                                           : sheet.loc("legacy.5ea61ba503017189")
                onClicked: sheet.report.submitErrorReport()
            }
        }
    }
}
