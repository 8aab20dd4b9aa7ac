import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The session's controls: the security-code badge, then one button per feature. A button either
// calls the model or toggles the flag of its popover on the main view.
RowLayout {
    id: toolbar

    required property var view
    readonly property var model: view.viewerModel
    readonly property bool active: model.session.isSupportActive

    spacing: 6

    // 0: the end-to-end security code both sides can compare
    Rectangle {
        objectName: "securityBadge"
        visible: model.session.securityVerificationCode.length > 0
        Layout.preferredHeight: 30
        Layout.preferredWidth: badgeRow.implicitWidth + 18
        radius: 7
        color: ViewerPalette.withOpacity(ViewerPalette.accent, 0.1)
        RowLayout {
            id: badgeRow
            anchors.centerIn: parent
            spacing: 5
            SymbolImage {
                symbol: "checkmark.shield.fill"
                tint: ViewerPalette.accent
                size: 14
            }
            Text {
                text: model.session.securityVerificationCode
                color: ViewerPalette.accent
                font.pixelSize: 11
                font.weight: Font.DemiBold
            }
        }
        HoverHandler { id: badgeHover }
        ToolTip.visible: badgeHover.hovered
        ToolTip.delay: 600
        ToolTip.text: view.loc("security.code_help")
    }

    ToolbarButton {
        objectName: "newConnectionButton"
        symbol: "plus.circle"
        text: view.loc("legacy.9e341783c389bc2d")
        enabled: toolbar.active
        onActivated: model.openNewConnectionWindow()
    }
    ToolbarButton {
        objectName: "inputMenuButton"
        symbol: "keyboard"
        text: view.loc("legacy.6ddd8c22cd5637cc")
        enabled: toolbar.active
        onActivated: view.showsInputMenu = !view.showsInputMenu
        InputMenu {
            objectName: "inputMenu"
            view: toolbar.view
        }
    }
    ToolbarButton {
        objectName: "powerMenuButton"
        symbol: "power"
        text: view.loc("legacy.9f8d806684d5c377")
        enabled: toolbar.active
        onActivated: view.showsPowerMenu = !view.showsPowerMenu
        PowerMenu {
            objectName: "powerMenu"
            view: toolbar.view
        }
    }
    ToolbarButton {
        objectName: "displayMenuButton"
        symbol: "display"
        text: view.displayButtonTitle
        enabled: toolbar.active
        onActivated: view.showsDisplayMenu = !view.showsDisplayMenu
        DisplayMenu {
            objectName: "displayMenu"
            view: toolbar.view
        }
    }
    ToolbarButton {
        objectName: "drawingMenuButton"
        symbol: "pencil.tip"
        text: view.loc(model.drawing.isDrawingActive ? "legacy.a956fd5b1640c5b0" : "legacy.679922c6e272a3f1")
        selected: model.drawing.isDrawingActive
        enabled: toolbar.active
        onActivated: view.showsDrawingMenu = !view.showsDrawingMenu
        DrawingMenu {
            objectName: "drawingMenu"
            view: toolbar.view
        }
    }
    ToolbarButton {
        objectName: "systemInfoButton"
        symbol: "info.circle"
        text: view.loc("legacy.902c4cb6d5e52992")
        enabled: toolbar.active
        onActivated: model.systemInformation.openSystemInfo()
    }
    ToolbarButton {
        objectName: "callButton"
        symbol: "phone"
        text: view.language, model.voiceCallButtonTitle
        enabled: toolbar.active
        acceptsPresses: !model.session.joinedAsParticipant
        onActivated: view.toggleVoiceCall()
    }
    ToolbarButton {
        objectName: "recordButton"
        symbol: "record.circle"
        text: view.language, model.recording.recordingButtonTitle
        selectedColor: model.recording.isRecording ? ViewerPalette.recording : undefined
        enabled: toolbar.active
        onActivated: model.recording.toggleRecording()
    }
    ToolbarButton {
        objectName: "audioMenuButton"
        symbol: "speaker.wave.2"
        text: view.loc("legacy.67f31cc84bddfd26")
        selected: model.systemAudio.isSystemAudioEnabled
        enabled: toolbar.active
        onActivated: view.showsAudioMenu = !view.showsAudioMenu
        AudioMenu {
            objectName: "audioMenu"
            view: toolbar.view
        }
    }
    ToolbarButton {
        objectName: "chatButton"
        symbol: "message"
        text: model.chat.unreadChatCount >= 1 ? view.format("chat.unread_count", [model.chat.unreadChatCount])
                                         : view.loc("legacy.bf67949267c1e874")
        selectedColor: model.chat.unreadChatCount >= 1 ? ViewerPalette.accent : undefined
        enabled: toolbar.active
        onActivated: model.chat.openChatPanel()
    }
    ToolbarButton {
        objectName: "errorReportButton"
        symbol: "exclamationmark.bubble"
        text: view.loc("legacy.959027679496638d")
        enabled: toolbar.active
        onActivated: model.errorReport.openErrorReport()
    }
    ToolbarButton {
        objectName: "participantsMenuButton"
        symbol: "person.2"
        text: view.format("session.agent_count", [model.session.participantCount])
        enabled: toolbar.active
        onActivated: view.showsParticipantsMenu = !view.showsParticipantsMenu
        ParticipantsMenu {
            objectName: "participantsMenu"
            view: toolbar.view
        }
    }
}
