#pragma once

// Synthesised input for Qt Quick items under test: each event goes to the window, which delivers
// it to the item under the point (or with the grab, or with the focus) as it would a real one.

#include <QCoreApplication>
#include <QDropEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QWheelEvent>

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
