#pragma once

// Synthesised input for Qt Quick items under test: each event goes to the window, which delivers
// it to the item under the point (or with the grab, or with the focus) as it would a real one.

#include <QCoreApplication>
#include <QDropEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace parlor::test
{

inline void sendMouse(QQuickWindow& window, QEvent::Type type, QPointF position, Qt::MouseButton button,
    Qt::MouseButtons buttons)
{
    QMouseEvent event(
        type, position, position, window.mapToGlobal(position), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
}

inline void press(QQuickWindow& window, QPointF position, Qt::MouseButton button = Qt::LeftButton,
    Qt::MouseButtons alsoHeld = Qt::NoButton)
{
    sendMouse(window, QEvent::MouseButtonPress, position, button, alsoHeld | button);
}

inline void release(QQuickWindow& window, QPointF position, Qt::MouseButton button = Qt::LeftButton,
    Qt::MouseButtons stillHeld = Qt::NoButton)
{
    sendMouse(window, QEvent::MouseButtonRelease, position, button, stillHeld);
}

inline void move(QQuickWindow& window, QPointF position, Qt::MouseButtons held = Qt::NoButton)
{
    sendMouse(window, QEvent::MouseMove, position, Qt::NoButton, held);
}

inline void wheel(QQuickWindow& window, QPointF position, QPoint angleDelta, QPoint pixelDelta = {})
{
    QWheelEvent event(position, window.mapToGlobal(position), pixelDelta, angleDelta, Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&window, &event);
}

struct Key {
    int qtKey;
    quint32 scanCode = 0;
    QString text = {};
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool autoRepeat = false;
};

inline void sendKey(QQuickWindow& window, QEvent::Type type, const Key& key)
{
    QKeyEvent event(type, key.qtKey, key.modifiers, key.scanCode, 0, 0, key.text, key.autoRepeat);
    QCoreApplication::sendEvent(&window, &event);
}
inline void keyDown(QQuickWindow& window, const Key& key)
{
    sendKey(window, QEvent::KeyPress, key);
}
inline void keyUp(QQuickWindow& window, const Key& key)
{
    sendKey(window, QEvent::KeyRelease, key);
}

// A left click at the centre of `item`, sent to its window as a real click is: the window hands it
// to whatever lies under that point, so a hidden, disabled or covered control does not react.
// Fails (rather than clicking) when the item is not shown, not enabled, or outside the window.
inline ::testing::AssertionResult clickAtCentre(QQuickItem* item)
{
    if (!item)
        return ::testing::AssertionFailure() << "no item to click";
    const std::string name = item->objectName().toStdString();
    QQuickWindow* window = item->window();
    if (!window)
        return ::testing::AssertionFailure() << name << " is in no window";
    if (!item->isVisible() || item->width() <= 0 || item->height() <= 0)
        return ::testing::AssertionFailure() << name << " is not shown";
    if (!item->isEnabled())
        return ::testing::AssertionFailure() << name << " is disabled";
    // The window lays out what changed before it draws, and a user clicks what was drawn: pending
    // layouts (a row whose buttons just came and went) settle first, outermost first, so that the
    // centre is where the control is shown.
    QList<QQuickItem*> chain;
    for (QQuickItem* level = item; level; level = level->parentItem())
        chain.prepend(level);
    for (QQuickItem* level : chain)
        level->ensurePolished();
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    if (!QRectF(0, 0, window->width(), window->height()).contains(centre))
        return ::testing::AssertionFailure() << name << "'s centre lies outside its window";
    move(*window, centre);
    press(*window, centre);
    release(*window, centre);
    return ::testing::AssertionSuccess();
}

// Drag enter, move and drop at `position`; returns whether the drop was accepted.
inline bool dragAndDrop(
    QQuickWindow& window, QPointF position, const QMimeData& mime, bool* enterAccepted = nullptr)
{
    QDragEnterEvent enter(position.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    if (enterAccepted)
        *enterAccepted = enter.isAccepted();
    QDragMoveEvent over(position.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &over);
    QDropEvent drop(position, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

} // namespace parlor::test
