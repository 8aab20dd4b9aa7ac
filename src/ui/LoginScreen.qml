import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The sign-in card: application header, the two ASCII-only fields, remember-me, the sign-in
// button, the account links, the status line and the footer. It holds no state of its own.
Rectangle {
    id: login

    required property var view
    readonly property var model: view.viewerModel
    readonly property var signInModel: model.signIn

    objectName: "loginScreen"
    color: ViewerPalette.background
    implicitWidth: 490
    implicitHeight: 485

    // Returns at once when the model cannot sign in; the button's row then says why.
    function signIn() {
        if (!signInModel.canLogin)
            signInRow.showHint()
        signInModel.login()
    }

    // Typing goes somewhere from the start: the ID, or the password when the ID is remembered.
    Component.onCompleted: (signInModel.viewerID.length > 0 ? passwordField : idField).forceActiveFocus()
    // The keyring may answer after the card shows: the remembered ID leaves the password to type,
    // unless the user has gone elsewhere meanwhile.
    Connections {
        target: login.signInModel
        function onStoredCredentialsFilled() {
            if (idField.activeFocus)
                passwordField.forceActiveFocus()
        }
    }
    // Return on any control of the card (the fields answer it themselves).
    Keys.onReturnPressed: signIn()
    Keys.onEnterPressed: signIn()

    ColumnLayout {
        width: 470 - 72
        height: 445 - 26
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -3
        spacing: 0

        // 1: header
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 90
            spacing: 12
            Item {
                Layout.preferredWidth: 60
                Layout.preferredHeight: 60
                Image {
                    id: appIcon
                    objectName: "applicationIcon"
                    anchors.fill: parent
                    source: SymbolIcons.applicationIcon(14 / 60)
                    sourceSize: Qt.size(60, 60)
                    fillMode: Image.PreserveAspectFit
                    visible: status === Image.Ready
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 14
                    color: ViewerPalette.accent
                    visible: appIcon.status !== Image.Ready
                }
            }
            ColumnLayout {
                spacing: 0
                Text {
                    text: "Parlorvine"
                    color: ViewerPalette.text
                    font.pixelSize: 23
                    font.bold: true
                }
                Text {
                    leftPadding: 2
                    text: "Viewer"
                    color: ViewerPalette.secondaryText
                    font.pixelSize: 15
                }
            }
            Item { Layout.fillWidth: true }
            WebsiteLink {
                id: websiteLink
                objectName: "websiteLink"
                view: login.view
                KeyNavigation.tab: idField
                KeyNavigation.backtab: languageMenu
            }
        }

        // 2: heading
        Text {
            objectName: "loginTitle"
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            verticalAlignment: Text.AlignBottom
            text: view.loc("legacy.76136f3186326f41")
            color: ViewerPalette.text
            font.pixelSize: 24
            font.bold: true
        }

        // 3: sub-heading, its letters under the heading's
        Text {
            objectName: "loginSubtitle"
            Layout.fillWidth: true
            Layout.preferredHeight: 24
            verticalAlignment: Text.AlignTop
            topPadding: 4
            text: view.loc("legacy.86e26be66d8f5407")
            color: ViewerPalette.secondaryText
            font.pixelSize: 13
            elide: Text.ElideRight
        }

        // 4: account ID
        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 64
            spacing: 4
            Text {
                Layout.preferredHeight: 20
                verticalAlignment: Text.AlignBottom
                text: view.loc("legacy.a772f119c3c52c9f")
                color: ViewerPalette.text
                font.pixelSize: 13
                font.bold: true
            }
            FieldFrame {
                Layout.fillWidth: true
                Layout.preferredHeight: 38
                enabled: !model.isBusy
                focused: idField.activeFocus
                EnglishInputField {
                    id: idField
                    KeyNavigation.tab: passwordField
                    KeyNavigation.backtab: websiteLink
                    objectName: "idField"
                    anchors.fill: parent
                    placeholderText: "name@example.com"
                    text: signInModel.viewerID
                    onTextEdited: signInModel.viewerID = text
                    onSubmitted: login.signIn()
                }
            }
        }

        // 5: password caption and the forgotten/changed-password link
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 20
            Text {
                Layout.alignment: Qt.AlignBottom
                text: view.loc("legacy.fdcb5721df92d2ff")
                color: ViewerPalette.text
                font.pixelSize: 13
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            TextLink {
                id: passwordLink
                objectName: "passwordLink"
                Layout.alignment: Qt.AlignBottom
                KeyNavigation.tab: registrationLink
                KeyNavigation.backtab: signInButton
                text: view.loc("account.forgot_change_password")
                onClicked: signInModel.showsPasswordReset = true
            }
        }

        // 6: password field and show-password toggle
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            FieldFrame {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.topMargin: 4
                height: 38
                enabled: !model.isBusy
                focused: passwordField.activeFocus
                RowLayout {
                    anchors.fill: parent
                    spacing: 4
                    EnglishInputField {
                        id: passwordField
                        objectName: "passwordField"
                        KeyNavigation.tab: rememberRow
                        KeyNavigation.backtab: idField
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        secure: !signInModel.showsPassword
                        placeholderText: view.loc("legacy.fdcb5721df92d2ff")
                        text: signInModel.password
                        onTextEdited: signInModel.password = text
                        onSubmitted: login.signIn()
                    }
                    AbstractButton {
                        id: showPasswordToggle
                        objectName: "showPasswordToggle"
                        KeyNavigation.tab: languageMenu
                        KeyNavigation.backtab: registrationLink
                        FocusMark { shown: showPasswordToggle.visualFocus }
                        Layout.preferredWidth: 30
                        Layout.preferredHeight: 30
                        background: null
                        contentItem: Item {
                            SymbolImage {
                                anchors.centerIn: parent
                                symbol: signInModel.showsPassword ? "lock.open" : "lock"
                                tint: ViewerPalette.secondaryText
                                size: 16
                            }
                        }
                        onClicked: signInModel.showsPassword = !signInModel.showsPassword
                    }
                }
            }
        }

        // 7: remember the sign-in
        AbstractButton {
            id: rememberRow
            objectName: "rememberLoginRow"
            KeyNavigation.tab: signInButton
            KeyNavigation.backtab: passwordField
            FocusMark { shown: rememberRow.visualFocus }
            Layout.preferredHeight: 30
            padding: 0
            rightPadding: 3 // the focus ring clear of the caption's last letter
            background: null
            Accessible.role: Accessible.CheckBox
            Accessible.checked: signInModel.rememberLogin
            Accessible.description: view.loc(signInModel.rememberLogin ? "legacy.09d20d299f62967f" : "legacy.608e9fc5995a3d53")
            contentItem: RowLayout {
                spacing: 7
                Rectangle {
                    Layout.preferredWidth: 17
                    Layout.preferredHeight: 17
                    radius: 4
                    color: signInModel.rememberLogin ? ViewerPalette.accent : ViewerPalette.white
                    border.width: 1
                    border.color: signInModel.rememberLogin ? ViewerPalette.accent : ViewerPalette.border
                    SymbolImage {
                        anchors.centerIn: parent
                        visible: signInModel.rememberLogin
                        symbol: "checkmark"
                        tint: ViewerPalette.white
                        size: 11
                    }
                }
                Text {
                    text: view.loc("legacy.9113e54446ba8945")
                    color: ViewerPalette.text
                    font.pixelSize: 13
                }
            }
            onClicked: signInModel.rememberLogin = !signInModel.rememberLogin
        }

        // 8: sign in. A disabled button says why beside it: on hover, and after a Return or a
        // click that could not sign in (the keyboard user sees no hover).
        Item {
            id: signInRow
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            Layout.preferredHeight: 44
            readonly property string hint: {
                const key = login.view.bridge.signInHintKey(signInModel.viewerID, signInModel.password, model.isBusy)
                return key.length > 0 ? view.loc(key) : ""
            }
            property bool hintAsked: false
            onHintChanged: if (hint.length === 0) hintAsked = false
            function showHint() {
                if (hint.length === 0)
                    return
                hintAsked = true
                hintTimer.restart()
            }
            Timer {
                id: hintTimer
                interval: 4000
                onTriggered: signInRow.hintAsked = false
            }
            // On the row, not the button: a disabled button gets no hover or clicks.
            HoverHandler { id: signInHover }
            TapHandler { enabled: !signInModel.canLogin; onTapped: signInRow.showHint() }
            // Above the button at its right end, in the room beside "remember me": it covers
            // nothing the user may want to read or press meanwhile (below it, the sign-up line).
            ToolTip {
                objectName: "signInHint"
                parent: signInButton
                x: signInButton.width - width
                y: -height - 4
                text: signInRow.hint
                visible: text.length > 0 && (signInHover.hovered || signInRow.hintAsked)
                delay: signInRow.hintAsked ? 0 : 400
                padding: 8
                contentItem: Text {
                    text: signInRow.hint
                    color: ViewerPalette.text
                    font.pixelSize: 12
                }
                background: Rectangle {
                    radius: 6
                    color: ViewerPalette.white
                    border.color: ViewerPalette.border
                }
            }

            AbstractButton {
                id: signInButton
                objectName: "signInButton"
                anchors.fill: parent
                KeyNavigation.tab: passwordLink
                KeyNavigation.backtab: rememberRow
                FocusMark { shown: signInButton.visualFocus; inset: -3; radius: 12 }
                enabled: signInModel.canLogin
                Accessible.description: signInRow.hint
                background: Rectangle {
                    radius: 10
                    color: signInModel.canLogin ? ViewerPalette.accent : ViewerPalette.withOpacity(ViewerPalette.secondaryText, 0.45)
                }
                contentItem: Item {
                    RowLayout {
                        anchors.centerIn: parent
                        spacing: 8
                        Loader {
                            active: model.isBusy
                            visible: active
                            source: "SignInSpinner.qml"
                            Layout.preferredWidth: 18
                            Layout.preferredHeight: 18
                        }
                        Text {
                            text: view.loc(model.isBusy ? "legacy.435102ff3c40413c" : "legacy.c11b78f5c8cb9715")
                            color: ViewerPalette.white
                            font.pixelSize: 16
                            font.bold: true
                        }
                    }
                }
                onClicked: login.signIn()
            }
        }

        // 9: registration
        RowLayout {
            objectName: "registrationRow"
            Layout.fillWidth: true
            Layout.preferredHeight: 22
            spacing: 4
            Item { Layout.fillWidth: true }
            Text {
                text: view.loc("legacy.61673f433fe4cba2")
                color: ViewerPalette.secondaryText
                font.pixelSize: 12
            }
            TextLink {
                id: registrationLink
                objectName: "registrationLink"
                KeyNavigation.tab: showPasswordToggle
                KeyNavigation.backtab: passwordLink
                text: view.loc("legacy.cc5dea189cc41c70")
                onClicked: signInModel.showsAccountRegistration = true
            }
            Item { Layout.fillWidth: true }
        }

        // 10: status line; the model's first status ("ready") is not worth showing here
        Text {
            id: loginStatus
            objectName: "loginStatus"
            Layout.fillWidth: true
            Layout.fillHeight: true
            verticalAlignment: Text.AlignTop
            // A status from before this screen showed (an error of the session just left) is
            // stale here.
            property bool statusIsFresh: false
            Connections {
                target: model.session
                function onStatusTextChanged() { loginStatus.statusIsFresh = true }
            }
            text: !statusIsFresh || model.session.statusText === view.loc("legacy.e2caa6f33e1ad320") ? "" : model.session.statusText
            textFormat: Text.PlainText
            color: ViewerPalette.secondaryText
            font.pixelSize: 12
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        // 11: footer
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 18
            LanguageMenu {
                id: languageMenu
                objectName: "languageMenu"
                view: login.view
                KeyNavigation.tab: websiteLink
                KeyNavigation.backtab: showPasswordToggle
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "versionText"
                text: ViewerVersion.text
                color: ViewerPalette.secondaryText
                font.pixelSize: 11
            }
        }
    }
}
