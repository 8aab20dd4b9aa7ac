import QtQuick
import ParlorvineUi

// The session's sheets of the main window: remote files, system information, the error report,
// the chat and the chooser of files to send. Each shows itself when the model asks.
Item {
    id: sheets

    required property var view
    readonly property alias fileChooser: fileChooser

    RemoteFileBrowser { view: sheets.view }
    SystemInfoSheet { view: sheets.view }
    ErrorReportSheet { view: sheets.view }
    ChatSheet { view: sheets.view }
    // Files to send, chosen when the model asks.
    FileChooser {
        id: fileChooser
        view: sheets.view
        onChosen: urls => sheets.view.viewerModel.fileTransfer.beginSendingFiles(urls, false)
    }
}
