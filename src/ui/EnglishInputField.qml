import QtQuick
import QtQuick.Controls
import ParlorvineUi

// A sign-in field that takes ASCII only: input methods are asked for Latin input without
// predictions, and whatever else gets in (a paste, a composed character) is stripped.
// The field draws no frame of its own; the row around it does.
TextField {
    id: field

    property bool secure: false
    signal submitted()

    font.pixelSize: 15
    color: ViewerPalette.text
    placeholderTextColor: ViewerPalette.withOpacity(ViewerPalette.secondaryText, 0.8)
    selectionColor: ViewerPalette.accent
    selectedTextColor: ViewerPalette.white
    echoMode: secure ? TextInput.Password : TextInput.Normal
    inputMethodHints: Qt.ImhLatinOnly | Qt.ImhNoPredictiveText
                      | (secure ? (Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase) : Qt.ImhNoAutoUppercase)
    validator: AsciiOnlyValidator {}
    leftPadding: 0
    rightPadding: 0
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    background: null
    onAccepted: submitted()
}
