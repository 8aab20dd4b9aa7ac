import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ParlorvineUi

// The participants button's menu: whether further technicians may join. A technician who
// joined someone else's session cannot change it and is told why.
ToolbarPopover {
    id: menu

    required property var view
    readonly property var model: view.viewerModel

    shown: view.showsParticipantsMenu
    onDismissed: view.showsParticipantsMenu = false

    MenuRow {
        objectName: "participantsMenuJoin"
        enabled: !model.session.joinedAsParticipant
        textColor: enabled ? ViewerPalette.text : ViewerPalette.secondaryText
        opacity: enabled ? 1 : 0.6
        text: view.loc(model.session.participantJoinEnabled ? "legacy.c5f8330cf91a82b5" : "legacy.290f7eb8e5b55173")
        onClicked: model.session.toggleParticipantJoin()
    }
    Text {
        objectName: "participantsMenuNote"
        visible: model.session.joinedAsParticipant
        Layout.fillWidth: true
        Layout.maximumWidth: 260
        leftPadding: 8
        rightPadding: 8
        topPadding: 4
        bottomPadding: 4
        wrapMode: Text.WordWrap
        text: view.loc("legacy.e70ef1d815c2f746")
        color: ViewerPalette.secondaryText
        font.pixelSize: 11
    }
}
