import QtQuick
import QtQuick.Controls
import ParlorvineUi

// The system-audio button's menu: listening on or off and the audio quality. No row closes it.
ToolbarPopover {
    id: menu

    required property var view
    readonly property var model: view.viewerModel

    shown: view.showsAudioMenu
    onDismissed: view.showsAudioMenu = false

    MenuRow {
        objectName: "audioMenuListen"
        text: view.loc(model.systemAudio.isSystemAudioEnabled ? "legacy.9bcdd372cb2026d1" : "legacy.8ec7ad1a69326545")
        onClicked: model.systemAudio.setSystemAudioEnabled(!model.systemAudio.isSystemAudioEnabled)
    }
    MenuDivider {}
    MenuRow {
        objectName: "audioMenuQuality_data_saver"
        current: model.systemAudio.systemAudioQuality === "data_saver"
        text: view.loc("legacy.197f0fe1709ae3c8")
        onClicked: model.systemAudio.setSystemAudioQuality("data_saver")
    }
    MenuRow {
        objectName: "audioMenuQuality_automatic"
        current: model.systemAudio.systemAudioQuality === "automatic"
        text: view.loc("legacy.4ec7b95858d53472")
        onClicked: model.systemAudio.setSystemAudioQuality("automatic")
    }
    MenuRow {
        objectName: "audioMenuQuality_high"
        current: model.systemAudio.systemAudioQuality === "high"
        text: view.loc("legacy.55ce48a1da54c568")
        onClicked: model.systemAudio.setSystemAudioQuality("high")
    }
    MenuRow {
        objectName: "audioMenuQuality_maximum"
        current: model.systemAudio.systemAudioQuality === "maximum"
        text: view.loc("legacy.b5fe33199c4cb7bd")
        onClicked: model.systemAudio.setSystemAudioQuality("maximum")
    }
}
