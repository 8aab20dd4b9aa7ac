import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import ParlorvineUi

// The account sheet of the login screen: registration (`passwordReset` false) or the password
// sheet (reset by e-mail code, or change). Wider than the login window, so a modal window of its
// own over the main one. Its rules and actions are the ViewerAccountSheet's; every text is in
// the sheet's language. Closing it in any way (the close button, Escape, the window's own close,
// a completion) clears the model's flag.
Window {
    id: sheetWindow

    required property var view
    required property bool passwordReset
    readonly property alias sheet: rules

    objectName: passwordReset ? "passwordSheet" : "registrationSheet"
    title: sheetWindow.t(rules.titleKey)
    transientParent: view.Window.window
    modality: Qt.WindowModal
    flags: Qt.Dialog
    color: ViewerPalette.background
    width: 560
    minimumWidth: 560
    maximumWidth: 560
    minimumHeight: Math.max(rules.minimumHeight, form.implicitHeight + 48)
    height: minimumHeight
    // The password part appears after verification: the window grows with it even where the
    // window system set its height since (which ends the binding above), so that the submit
    // button stays inside.
    onMinimumHeightChanged: if (height < minimumHeight) height = minimumHeight
    visible: true

    // The text of a key in the sheet's language; reading `language` redraws every text on a change.
    function t(key) { return rules.language.length >= 0 ? rules.text(key) : key }

    function dismiss() {
        if (passwordReset)
            view.viewerModel.signIn.showsPasswordReset = false
        else
            view.viewerModel.signIn.showsAccountRegistration = false
    }
    onClosing: dismiss()
    Component.onCompleted: requestActivate()

    ViewerAccountSheet {
        id: rules
        model: sheetWindow.view.viewerModel
        passwordReset: sheetWindow.passwordReset
        language: ViewerLanguage.code
        onDismissRequested: sheetWindow.dismiss()
    }


    component Hint: Text {
        property string tone
        font.pixelSize: 11
        color: tone === "valid" ? ViewerPalette.green
             : tone === "invalid" ? ViewerPalette.recording : ViewerPalette.secondaryText
    }
    component Field: TextField {
        Layout.fillWidth: true
        font.pixelSize: 13
        color: ViewerPalette.text
        placeholderTextColor: ViewerPalette.secondaryText
        background: Rectangle {
            implicitHeight: 30
            radius: 6
            color: parent.enabled ? ViewerPalette.white : ViewerPalette.background
            border.color: parent.activeFocus ? ViewerPalette.accent : ViewerPalette.border
        }
    }

    ColumnLayout {
        id: form
        anchors.fill: parent
        anchors.margins: 24
        spacing: 14
        // Escape from anywhere in the sheet: the fields pass it on.
        focus: true
        Keys.onEscapePressed: sheetWindow.dismiss()

        Text {
            objectName: "accountTitle"
            text: sheetWindow.t(rules.titleKey)
            font.pixelSize: 22
            font.bold: true
            color: ViewerPalette.text
        }

        // The password sheet's two modes.
        RowLayout {
            visible: rules.passwordReset
            spacing: 0
            Repeater {
                model: [["reset", "legacy.0af7ca1a9780a089"], ["change", "legacy.18b558ce654a924a"]]
                delegate: AbstractButton {
                    id: segment
                    required property var modelData
                    objectName: "passwordMode_" + modelData[0]
                    readonly property bool current: rules.passwordMode === modelData[0]
                    text: sheetWindow.t(modelData[1])
                    implicitWidth: label.implicitWidth + 28
                    implicitHeight: 28
                    onClicked: rules.passwordMode = modelData[0]
                    FocusMark { shown: segment.visualFocus; radius: 8 }
                    Keys.onReturnPressed: segment.clicked()
                    Keys.onEnterPressed: segment.clicked()
                    contentItem: Text {
                        id: label
                        text: segment.text
                        font.pixelSize: 12
                        font.bold: segment.current
                        color: segment.current ? ViewerPalette.white : ViewerPalette.text
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 6
                        color: segment.current ? ViewerPalette.accent : ViewerPalette.white
                        border.color: segment.current ? ViewerPalette.accent : ViewerPalette.border
                    }
                }
            }
        }

        Text {
            objectName: "accountSubtitle"
            Layout.fillWidth: true
            text: sheetWindow.t(rules.subtitleKey)
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: ViewerPalette.secondaryText
        }

        Field {
            objectName: "accountIdField"
            visible: rules.changeMode
            placeholderText: "name@example.com"
            enabled: rules.emailEnabled
            text: rules.email
            onTextEdited: rules.email = text
        }
        RowLayout {
            visible: !rules.changeMode
            Layout.fillWidth: true
            Field {
                objectName: "emailField"
                placeholderText: "name@example.com"
                enabled: rules.emailEnabled
                text: rules.email
                onTextEdited: rules.email = text
            }
            DialogButton {
                objectName: "sendCodeButton"
                text: sheetWindow.t("legacy.ad9c28fdcd00daea")
                enabled: rules.sendCodeEnabled
                opacity: enabled ? 1 : 0.5
                onClicked: rules.requestCode()
            }
        }
        RowLayout {
            visible: !rules.changeMode
            Layout.fillWidth: true
            Field {
                objectName: "codeField"
                placeholderText: sheetWindow.t("legacy.2a88dede994963d5")
                enabled: rules.codeEnabled
                text: rules.code
                onTextEdited: rules.code = text
            }
            DialogButton {
                objectName: "verifyButton"
                text: sheetWindow.t("legacy.50e565f5e7c000c4")
                enabled: rules.verifyEnabled
                opacity: enabled ? 1 : 0.5
                onClicked: rules.verifyCode()
            }
        }

        Field {
            objectName: "currentPasswordField"
            visible: rules.changeMode
            echoMode: TextInput.Password
            placeholderText: sheetWindow.t("legacy.b8250cbb4c979011")
            text: rules.currentPassword
            onTextEdited: rules.currentPassword = text
        }

        ColumnLayout {
            visible: rules.passwordSectionVisible
            Layout.fillWidth: true
            spacing: 14
            Field {
                objectName: "newPasswordField"
                echoMode: TextInput.Password
                placeholderText: sheetWindow.t("legacy.0c2f345e1d5c20a7")
                text: rules.password
                onTextEdited: rules.password = text
            }
            Hint {
                objectName: "lengthHint"
                text: sheetWindow.t(rules.lengthHintKey)
                tone: rules.lengthHintTone
            }
            Field {
                objectName: "confirmPasswordField"
                echoMode: TextInput.Password
                placeholderText: sheetWindow.t("legacy.2c326e497b8bb202")
                text: rules.confirmPassword
                onTextEdited: rules.confirmPassword = text
            }
            Hint {
                objectName: "matchHint"
                text: sheetWindow.t(rules.matchHintKey)
                tone: rules.matchHintTone
            }
            RowLayout {
                visible: !rules.passwordReset
                CheckBox {
                    objectName: "termsBox"
                    text: sheetWindow.t("legacy.ac7df83a681f6ad4")
                    checked: rules.termsAccepted
                    onToggled: rules.termsAccepted = checked
                    font.pixelSize: 12
                }
                TextLink {
                    objectName: "termsLink"
                    text: sheetWindow.t("legacy.92564174ad0e0106")
                    onClicked: Qt.openUrlExternally(rules.termsURL)
                }
            }
            RowLayout {
                visible: !rules.passwordReset
                CheckBox {
                    objectName: "privacyBox"
                    text: sheetWindow.t("legacy.1b7e35eda9bdc181")
                    checked: rules.privacyAccepted
                    onToggled: rules.privacyAccepted = checked
                    font.pixelSize: 12
                }
                TextLink {
                    objectName: "privacyLink"
                    text: sheetWindow.t("legacy.92564174ad0e0106")
                    onClicked: Qt.openUrlExternally(rules.privacyURL)
                }
            }
            DialogButton {
                objectName: "submitButton"
                isDefault: true
                text: sheetWindow.t(rules.submitKey)
                enabled: rules.submitEnabled
                opacity: enabled ? 1 : 0.5
                onClicked: rules.completeAccount()
            }
        }

        Text {
            objectName: "accountStatus"
            Layout.fillWidth: true
            Layout.minimumHeight: 34
            verticalAlignment: Text.AlignTop
            text: rules.status
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: ViewerPalette.secondaryText
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            DialogButton {
                objectName: "accountCloseButton"
                text: sheetWindow.t("legacy.3d6241c71cba3846")
                onClicked: sheetWindow.dismiss()
            }
        }
    }
}
