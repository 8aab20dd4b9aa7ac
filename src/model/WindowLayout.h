#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

class QWindow;

namespace parlor
{

class Clock;
class ClockTimer;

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

// True when a window's frame fills the visible frame of its screen: its left edge, bottom edge,
// width and height each differ by less than 2 pixels. The bottom edge, not the top: the rule was
// made where a frame's origin is its bottom-left corner.
bool fillsVisibleFrame(const QRect& frame, const QRect& visible);

// True when `window` is maximised or fills the visible frame of its own screen; false without a
// window or without a screen of its own.
bool isWindowMaximized(const QWindow* window);

// Sizes and places the main window for the screen it shows: a fixed small window for sign-in
// and the signed-in home, the screen's whole visible area during support (on Wayland: maximised,
// which a tiling compositor answers with the window's tile). What a window manager
// may refuse (a position on Wayland, a size beyond its rules, leaving full screen at once) is
// best effort: the requests are made and the window's own answer is what the next look reads.
// Main thread only.
class WindowLayout final : public QObject
{
    Q_OBJECT

public:
    // Leaving full screen animates; the new size is applied once the window is out of it.
    static constexpr double fullScreenExitDelaySeconds = 0.35;
    // A window manager may still be settling the first maximise; support repeats it once.
    static constexpr double supportRepeatDelaySeconds = 0.25;
    static constexpr int supportMinimumWidth = 760;
    static constexpr int supportMinimumHeight = 520;

    struct Hooks {
        std::function<QWindow*()> findMainWindow;
        std::function<bool()> isSupportActive;
        // Whether the window may go full screen (its full-screen control follows this).
        std::function<void(bool allowed)> setFullScreenAllowed;
    };

    WindowLayout(Clock& clock, Hooks hooks, QObject* parent = nullptr);
    ~WindowLayout() override;

    // Gives the main window a `width` x `height` area centred where it was (its frame re-centred
    // in the visible area when it would stick out) and the minimum size. A window in full screen is
    // asked to leave it first, and the layout is tried again 0.35 s later; on Wayland a maximised
    // one is first asked to leave that state.
    void layoutMainWindow(bool fullScreenAllowed, int width, int height, int minimumWidth, int minimumHeight);
    // Maximises the main window now and, while support is still active, again 0.25 s later.
    void applySupportWindowLayout();
    // Gives `window` the visible area of its screen (else the primary screen) as its frame; on
    // Wayland asks the compositor to maximise it instead.
    void maximizeMainWindow(QWindow& window, bool animate);
    // isWindowMaximized of the main window.
    bool isMainWindowMaximized() const;

    // The frame of `window` set to `frame`, its decorations included.
    static void setFrame(QWindow& window, const QRect& frame);

private:
    Clock& m_clock;
    Hooks m_hooks;
    std::unique_ptr<ClockTimer> m_retryTimer;
    std::unique_ptr<ClockTimer> m_supportTimer;
};

} // namespace parlor
