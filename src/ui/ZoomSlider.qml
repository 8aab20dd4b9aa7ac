import QtQuick
import QtQuick.Controls
import ParlorvineUi

// The slider of a zoom (ZoomState), on its grid of 10 to 300 percent. While the image is fitted
// it stands at the zoom the fitted image is drawn at, where a manual zoom starts from; any move of
// the user's, by pointer or key, means a manual zoom from then on.
Slider {
    id: slider

    required property ZoomState zoom

    from: zoom.minimumPercent
    to: zoom.maximumPercent
    stepSize: zoom.stepPercent
    snapMode: Slider.SnapAlways
    value: zoom.shownZoomPercent
    onPressedChanged: if (pressed) slider.zoom.leaveFitting()
    onMoved: slider.zoom.chooseZoom(value)
    // The ring of the other controls, so that the keyboard user finds the slider among the rows.
    FocusMark { shown: slider.visualFocus; radius: 8 }
}
