import QtQuick
import QtQuick.Controls
import ParlorvineUi

// The sign-in button's spinner while a sign-in runs. A file of its own: the sign-in window reads
// the toolkit's busy indicator (and loads its style's plugin) only once a sign-in starts.
BusyIndicator {
    objectName: "signInSpinner"
    running: true
    padding: 0
    palette.dark: ViewerPalette.white
}
