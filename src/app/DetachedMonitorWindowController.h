#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QSize>
#include <QUrl>

#include "model/DetachedMonitorWindow.h"
#include "protocol/InputPayload.h"
#include "video/FrameMailbox.h"

#include <functional>
#include <optional>

class QQmlEngine;

namespace parlor
{

class ViewerModel;

// The part of a streamed frame that shows one monitor: its rectangle, clipped at the frame's
// right and bottom edges; nothing without a frame, for a monitor of no size, or for one whose
// rectangle starts outside the frame.
std::optional<QRect> monitorImageRect(QSize frame, const MonitorInfoPayload& monitor);

// Which of the detached windows being opened this one is, and where the main window stands.
struct DetachedWindowPlacement {
    int ordinal = 0;
    int count = 1;
    QRect mainWindowFrame;
};

// Where the window of one detached monitor goes, given the available areas of the local screens.
// Each window has a part of the desktop of its own: first the screens the main window is not on,
// one each (filled when `maximize`, else the window's size centred there); the windows left over
// share the main window's screen (or the first one), split into a grid of equal cells, one each
// (filled when `maximize`, else the window's size centred in its cell). Empty without screens.
QRect detachedMonitorWindowFrame(
    const QList<QRect>& screens, const DetachedWindowPlacement& placement, bool maximize, QSize size);

// What a monitor's window takes from the session: the frames, the screen layout, the ways in.
struct MonitorViewSources {
    FrameMailbox* mailbox = nullptr; // must outlive the view
    std::function<std::optional<ScreenInfoPayload>()> screenInfo;
    std::function<void(const InputPayload&, const MonitorInfoPayload&)> sendMonitorInput;
    std::function<void(const QList<QUrl>&)> sendPastedFiles;
    std::function<void(const QList<QUrl>&, QPointF desktopPoint)> sendDroppedFiles;
    std::function<QString(const QString& key)> localize;
};

// What the window of one detached monitor shows and where its input goes; the QML window binds
// to it. The monitor is looked up by index in the current screen information on every change,
// so a monitor that moved or changed size is followed (the one given at creation is used only
// while the screen information does not list it). Call `refresh` when the screen information
// changes; frame sizes are followed through the mailbox.
class DetachedMonitorView : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(parlor::FrameMailbox* mailbox READ mailbox CONSTANT)
    Q_PROPERTY(QRect sourceRect READ sourceRect NOTIFY imageChanged)
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)

public:
    DetachedMonitorView(MonitorViewSources sources, MonitorInfoPayload monitor, QObject* parent = nullptr);

    QString title() const;
    FrameMailbox* mailbox() const { return m_sources.mailbox; }
    QRect sourceRect() const { return m_rect.value_or(QRect()); }
    QSize imageSize() const { return m_rect ? m_rect->size() : QSize(); }
    bool hasImage() const { return m_rect.has_value(); }
    MonitorInfoPayload monitor() const;

    Q_INVOKABLE QString localized(const QString& key) const;
    Q_INVOKABLE void forwardInput(const parlor::InputPayload& payload);
    Q_INVOKABLE void sendPastedFiles(const QList<QUrl>& urls);
    // `point` is normalised to this monitor's image; it is sent in the whole desktop's.
    Q_INVOKABLE void sendDroppedFiles(const QList<QUrl>& urls, QPointF point);
    // The window is closing (its close button, the window manager).
    Q_INVOKABLE void windowClosing() { emit closing(); }

    void refresh();

signals:
    void imageChanged();
    void closing();

private:
    MonitorViewSources m_sources;
    MonitorInfoPayload m_createdWith;
    std::optional<QRect> m_rect;
};

// The window of one detached monitor (the model opens, orders and closes it): a Qt Quick window
// of at least 520 x 360, 960 x 640 or its part of the screens' available area when `maximize`
// (detachedMonitorWindowFrame), on the screen that part lies on, titled "monitor.title" with the
// monitor's number. Where the compositor ignores positions (Wayland), a window meant to fill a
// screen the main window is not on is shown full screen there. It reports its closing once,
// whoever closes it.
class DetachedMonitorWindowController : public DetachedMonitorWindow
{
public:
    DetachedMonitorWindowController(QQmlEngine& engine, MonitorViewSources sources,
        const MonitorInfoPayload& monitor, bool maximize, const DetachedWindowPlacement& placement = {});
    // The model's sources, followed through its screen-information changes.
    static std::unique_ptr<DetachedMonitorWindowController> forModel(
        QQmlEngine& engine, ViewerModel& model, const MonitorInfoPayload& monitor, bool maximize);
    ~DetachedMonitorWindowController() override;

    void showWindow() override;
    void close() override;

    QQuickWindow* window() const { return m_window; }
    DetachedMonitorView& view() { return *m_view; }

private:
    std::unique_ptr<DetachedMonitorView> m_view;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_screenInfoWatch;
    bool m_fullScreen = false;
};

} // namespace parlor
