#pragma once

#include "protocol/InputPayload.h"
#include "ui/HeldModifierKeys.h"
#include "ui/ImageGeometry.h"

#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parlor
{

class Clock;

// Laid over the remote image, this item draws nothing: it turns the viewer's mouse, wheel, keys,
// a Ctrl+V of local files and a drop of files into input for the remote computer, each pointer
// point in normalised coordinates of the image shown under it (aspect-fitted and centred in this
// item's bounds). It knows nothing of sessions: whoever hosts it wires `input`, `filesPasted`
// and `filesDropped` to the model.
//
// A button pressed over the image is always released on the remote computer, even when the
// pointer leaves the image or the item loses the mouse; while a button is held the pointer is
// clamped to the image's edge. Every key down on the remote computer is released when the item
// loses focus (also when its window does); modifiers go as HeldModifierKeys says.
class RemoteInputItem : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QSizeF imageSize READ imageSize WRITE setImageSize NOTIFY imageSizeChanged)

public:
    // Pointer moves closer together than this are dropped, not delayed.
    static constexpr double moveInterval = 0.016;

    explicit RemoteInputItem(QQuickItem* parent = nullptr);

    QSizeF imageSize() const { return m_imageSize; }
    void setImageSize(QSizeF size);

    // The time base of the move throttle; the system clock unless a test hands in its own.
    void setClock(Clock* clock);

signals:
    void imageSizeChanged();
    void input(const parlor::InputPayload& payload);
    void filesPasted(const QList<QUrl>& urls);
    void filesDropped(const QList<QUrl>& urls, QPointF point);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::optional<QPointF> imagePoint(QPointF position) const;
    // Inside the image, or clamped to it while a button is held.
    std::optional<QPointF> pointerPoint(QPointF position) const;
    void pointerMoved(QPointF position);
    void releaseHeldButtons();
    void releaseHeldKeys();
    void noticeGrabBefore(const QKeyEvent& event);
    // After the desktop had the keyboard, the modifiers `modifiers` no longer holds went up
    // elsewhere.
    void catchUpWithTheKeyboard(Qt::KeyboardModifiers modifiers);
    bool pasteFiles();
    // Every event but a pointer move goes out through here, after the modifiers held back for it.
    void send(const InputPayload& payload);

    QSizeF m_imageSize { 1, 1 };
    Clock* m_clock;
    double m_lastMoveTime = 0;
    std::optional<QPointF> m_lastPosition;
    QPointF m_lastHeldPoint;
    Qt::MouseButtons m_heldButtons;
    WheelAccumulator m_wheel;
    HeldModifierKeys m_modifiers;
    bool m_keyboardWasTaken = false;
    // The X time of the last key event before the desktop's latest grab, until a later key event.
    std::optional<quint64> m_grabAfterKeyTime;
    // Keys other than modifiers that went down on the remote computer and have not come up.
    struct HeldKey {
        quint32 scanCode;
        int qtKey;
        int code;
    };
    QList<HeldKey> m_heldKeys;
};

} // namespace parlor
