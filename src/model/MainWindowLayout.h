#pragma once

#include <QRect>
#include <QSize>

#include <optional>

class QWindow;

namespace parlor
{

// One layout of the main window: its size, its minimum size and whether full screen is allowed.
struct WindowLayoutSpec {
    int width = 0;
    int height = 0;
    int minimumWidth = 0;
    int minimumHeight = 0;
    bool allowsFullScreen = false;

    bool operator==(const WindowLayoutSpec&) const = default;
};

namespace WindowLayouts
{
inline constexpr WindowLayoutSpec login { 490, 485, 470, 465, false };
inline constexpr WindowLayoutSpec signedIn { 540, 220, 520, 210, false };
inline constexpr WindowLayoutSpec support { 1100, 760, 760, 520, true };
} // namespace WindowLayouts

// The rectangle of `size` centred on the centre of `currentFrame`; when that rectangle does not
// lie wholly inside the screen's visible frame, the rectangle centred in the visible frame.
QRect placeWindowFrame(
    const QRect& currentFrame, const QSize& size, const std::optional<QRect>& visibleFrame);

// The main window of the program: the first visible top-level window titled "Parlorvine
// Viewer", else the window that has the focus; none without a GUI application.
QWindow* findMainViewerWindow();

// True when `window` is maximised, or its frame is within 2 pixels of its screen's visible
// frame on every side; false without a window or screen.
bool isWindowMaximized(const QWindow* window);

// Gives `window` the layout's size, placed by placeWindowFrame, and minimum size. A window in
// full screen is not resized here: the caller leaves full screen first and comes back later.
void applyWindowFrame(QWindow& window, const WindowLayoutSpec& spec);

} // namespace parlor
