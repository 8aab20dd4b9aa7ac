import QtQuick

// The zoom of a remote image in the area that shows it: fitted to the area (automatic) or at a
// chosen percentage of its pixel size; and the zoom its controls show, which while fitting is the
// zoom the fitted image is drawn at, not the manual zoom kept for later.
QtObject {
    property bool usesAutomaticZoom: true
    property real zoomPercent: 100
    // The area the fitted image fills and the image's size in pixels; whoever shows the image
    // keeps them current.
    property size fittingArea
    property size imageSize
    // The zoom the fitted image is drawn at (image pixels to view pixels, in percent); 0 without
    // an image or an area.
    readonly property real fittedZoomPercent: imageSize.width > 0 && imageSize.height > 0
        && fittingArea.width > 0 && fittingArea.height > 0
        ? 100 * Math.min(fittingArea.width / imageSize.width, fittingArea.height / imageSize.height) : 0
    // What the zoom controls show: the fitted zoom while fitting, else the chosen one.
    readonly property real shownZoomPercent: usesAutomaticZoom && fittedZoomPercent > 0 ? fittedZoomPercent
                                                                                        : zoomPercent

    readonly property real minimumPercent: 10
    readonly property real maximumPercent: 300
    readonly property real stepPercent: 10

    function onGrid(percent) {
        return Math.max(minimumPercent, Math.min(maximumPercent, Math.round(percent / stepPercent) * stepPercent))
    }
    // A manual zoom begins at the zoom the fitted image had, on the slider's grid.
    function leaveFitting() {
        if (!usesAutomaticZoom)
            return
        if (fittedZoomPercent > 0)
            zoomPercent = onGrid(fittedZoomPercent)
        usesAutomaticZoom = false
    }
    function chooseZoom(percent) {
        leaveFitting()
        zoomPercent = onGrid(percent)
    }
}
