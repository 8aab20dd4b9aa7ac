#pragma once

#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parlor
{

class Clock;

// Laid over the remote image while the viewer draws: a press, drag and release of the left
// button become the start, the points and the end of one stroke, in normalised image
// coordinates. A stroke always ends: a release outside the image (or the loss of the mouse)
// ends it at the nearest point of the image, so the remote side never keeps a stroke open.
class DrawingInputItem : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QSizeF imageSize READ imageSize WRITE setImageSize NOTIFY imageSizeChanged)
    Q_PROPERTY(bool drawing READ isDrawing NOTIFY drawingChanged)

public:
    // Points closer together than this are dropped, not delayed.
    static constexpr double pointInterval = 0.016;

    explicit DrawingInputItem(QQuickItem* parent = nullptr);

    QSizeF imageSize() const { return m_imageSize; }
    void setImageSize(QSizeF size);
    bool isDrawing() const { return m_drawing; }

    void setClock(Clock* clock);

signals:
    void imageSizeChanged();
    void drawingChanged();
    void strokeBegan(QPointF point);
    void strokeAppended(QPointF point);
    void strokeEnded(QPointF point);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    void setDrawing(bool drawing);
    void endStroke(QPointF position);

    QSizeF m_imageSize { 1, 1 };
    Clock* m_clock;
    bool m_drawing = false;
    double m_lastPointTime = 0;
    QPointF m_lastPosition;
    QPointF m_lastPoint;
};

} // namespace parlor
