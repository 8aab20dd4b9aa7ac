import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The main window's content: the sign-in, home or session screen by the model's state, the
// model's alerts and the power confirmation, and the view state the screens share.
Rectangle {
    id: contentView

    required property var viewerModel

    // The text of a key in the chosen language. Reading `language` here makes every text
    // redraw when the language changes.
    readonly property string language: ViewerLanguage.code
    onLanguageChanged: bridge.relocalizeStatusText()
    function loc(key) { return language.length >= 0 ? viewerModel.localized(key) : key }
    function format(key, args) { return language.length >= 0 ? bridge.format(key, args) : key }
    function localizedIn(key, lang) { return bridge.localizedIn(key, lang) }
    function setLanguage(code) { ViewerLanguage.code = code }
    function toggleVoiceCall() { bridge.toggleVoiceCall() }

    // View state of the main window.
    property var pendingPowerAction: undefined
    property bool showsInputMenu: false
    property bool showsPowerMenu: false
    property bool showsDisplayMenu: false
    property bool showsDrawingMenu: false
    property bool showsAudioMenu: false
    property bool showsParticipantsMenu: false
    // The remote image's zoom; the session screen keeps its fitting area and image size current.
    property alias zoom: zoomState
    property alias usesAutomaticZoom: zoomState.usesAutomaticZoom
    property alias zoomPercent: zoomState.zoomPercent
    property alias fittedZoomPercent: zoomState.fittedZoomPercent
    property alias shownZoomPercent: zoomState.shownZoomPercent
    property string selectedSystemInfoTab: "summary"
    property string chatDraft: ""
    property var pendingRemoteFolderDownload: undefined
    readonly property string displayButtonTitle: usesAutomaticZoom ? loc("legacy.f931b90abdcd2399")
                                                                   : format("display.zoom_percent", [Math.trunc(zoomPercent)])

    // Which screen shows: sign-in until signed in, the session while support runs, else home.
    readonly property string screen: !viewerModel.signIn.isAuthenticated ? "login"
                                   : viewerModel.session.isSupportActive ? "session" : "home"
    readonly property int minimumWidth: screen === "login" ? 470 : screen === "session" ? 760 : 520
    readonly property int minimumHeight: screen === "login" ? 465 : screen === "session" ? 520 : 190

    readonly property alias bridge: bridgeObject
    readonly property alias menuActions: menuActionsObject

    color: ViewerPalette.background
    implicitWidth: loader.item ? loader.item.implicitWidth : 490
    implicitHeight: loader.item ? loader.item.implicitHeight : 485

    ZoomState {
        id: zoomState
    }

    ContentViewBridge {
        id: bridgeObject
        model: contentView.viewerModel
    }

    ToolbarMenuActions {
        id: menuActionsObject
        model: contentView.viewerModel
    }

    // Each screen's file is read when the screen is first shown: the sign-in window does not
    // wait for the home and session screens to be read.
    Loader {
        id: loader
        anchors.fill: parent
        readonly property string screenFile: contentView.screen === "login" ? "LoginScreen.qml"
                                           : contentView.screen === "session" ? "SessionScreen.qml" : "HomeScreen.qml"
        function show() {
            const file = Qt.resolvedUrl(screenFile)
            if (source.toString() !== file.toString())
                setSource(file, { view: contentView })
        }
        // The session screen takes longer to make than the agent takes to send its key after the
        // support start that shows it: made at once, the answer to the key would wait for it. It
        // is made once the messages already received are handled.
        onScreenFileChanged: screenFile === "SessionScreen.qml" ? Qt.callLater(show) : show()
        Component.onCompleted: show()
    }

    Component.onCompleted: {
        if (sessionSheetsAsked)
            makeSessionSheets()
        Qt.callLater(viewerModel.windowLayout.applyLoginWindowLayout)
    }

    // The call panel, while a call is presented, for that call; its file is read when a call is
    // first presented, not with the sign-in window.
    Loader {
        objectName: "callPanelLoader"
        readonly property var call: contentView.viewerModel.currentVoiceCall
        readonly property bool presented: call !== null && call.state !== "idle"
        function follow() {
            const shown = contentView.viewerModel.currentVoiceCall
            if (shown === null || shown.state === "idle")
                source = ""
            else if (!item || item.call !== shown)
                setSource(Qt.resolvedUrl("CallPanel.qml"), { call: shown })
        }
        onCallChanged: follow()
        onPresentedChanged: follow()
        Component.onCompleted: follow()
    }

    ModelAlertsView {
        objectName: "modelAlerts"
        alerts: viewerModel.alerts
    }

    // --- alerts of the model ---------------------------------------------------------------
    ModelAlert {
        objectName: "errorAlert"
        view: contentView
        shown: viewerModel.alerts.showsError
        title: loc("legacy.047f8764e482a74a")
        message: viewerModel.alerts.errorMessage
        cancelText: loc("legacy.fecb1a2b473f856f")
        onDismissed: viewerModel.alerts.showsError = false
    }
    ModelAlert {
        objectName: "reportAcceptedAlert"
        view: contentView
        shown: viewerModel.showsReportAccepted
        title: loc("legacy.55500ece06abb5ed")
        message: viewerModel.reportAcceptedMessage
        cancelText: loc("legacy.fecb1a2b473f856f")
        onDismissed: viewerModel.showsReportAccepted = false
    }
    ModelAlert {
        objectName: "participantJoinAlert"
        view: contentView
        shown: viewerModel.session.showsParticipantJoinRequest
        title: loc("legacy.bdc82d22e8c6364e")
        message: format("participant.join_prompt", [viewerModel.session.participantJoinRequester])
        acceptText: loc("legacy.ecc081f580e530c9")
        cancelText: loc("legacy.9345da9ad398f27a")
        onAccepted: viewerModel.session.answerParticipantJoinRequest(true)
        onDismissed: viewerModel.session.answerParticipantJoinRequest(false)
    }

    // --- the session's sheets ------------------------------------------------------------
    // None of them shows before the user has signed in: they are read and made then, not with
    // the window, and kept from there on.
    function makeSessionSheets() {
        if (!sessionSheets.item)
            sessionSheets.setSource(Qt.resolvedUrl("SessionSheets.qml"), { view: contentView })
    }
    readonly property bool sessionSheetsAsked: screen !== "login"
                                               || viewerModel.remoteFiles.showsRemoteFileBrowser
                                               || viewerModel.systemInformation.showsSystemInfo
                                               || viewerModel.errorReport.showsErrorReport
                                               || viewerModel.chat.showsSessionChat
    onSessionSheetsAskedChanged: if (sessionSheetsAsked) makeSessionSheets()
    Loader {
        id: sessionSheets
        objectName: "sessionSheetsLoader"
    }
    // The sign-up and password sheets, their file read when one is first asked for.
    component AccountSheetLoader: Loader {
        required property bool shown
        required property bool passwordReset
        function follow() {
            if (shown)
                setSource(Qt.resolvedUrl("AccountSheet.qml"), { view: contentView, passwordReset: passwordReset })
            else
                source = ""
        }
        onShownChanged: follow()
        Component.onCompleted: follow()
    }
    AccountSheetLoader {
        objectName: "registrationSheetLoader"
        shown: viewerModel.signIn.showsAccountRegistration
        passwordReset: false
    }
    AccountSheetLoader {
        objectName: "passwordSheetLoader"
        shown: viewerModel.signIn.showsPasswordReset
        passwordReset: true
    }

    Connections {
        target: contentView.viewerModel.fileTransfer
        function onFilesToSendRequested() {
            contentView.makeSessionSheets()
            sessionSheets.item.fileChooser.open()
        }
    }

    // --- confirmation of a remote power action ---------------------------------------------
    ModelAlert {
        objectName: "powerConfirmation"
        view: contentView
        shown: contentView.pendingPowerAction !== undefined
        title: loc("legacy.03c8c83aaa7b6816")
        message: shown ? loc(bridge.powerMessageKey(contentView.pendingPowerAction)) : ""
        acceptText: shown ? loc(bridge.powerTitleKey(contentView.pendingPowerAction)) : ""
        acceptDestructive: true
        cancelText: loc("legacy.61a9de83590f666c")
        onAccepted: {
            const action = contentView.pendingPowerAction
            contentView.pendingPowerAction = undefined
            viewerModel.power.sendPowerCommand(action)
        }
        onDismissed: contentView.pendingPowerAction = undefined
    }
}
