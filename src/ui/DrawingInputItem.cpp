/*
 * Turns left-button mouse events over the remote image into the signals of one stroke at a time.
 * The drawing flag ties the handlers together: a press on the image sets it, and endStroke,
 * reached by a release or a lost mouse grab, clears it. Moves in between are thinned out by the
 * clock.
 */
#include "ui/DrawingInputItem.h"

#include "core/Clock.h"

#include "ui/ImageGeometry.h"

namespace parlor
{

DrawingInputItem::DrawingInputItem(QQuickItem* parent)
    : QQuickItem(parent)
    , m_clock(&Clock::system())
{
    setAcceptedMouseButtons(Qt::LeftButton);
}

void DrawingInputItem::setClock(Clock* clock)
{
    m_clock = clock ? clock : &Clock::system();
}

void DrawingInputItem::setImageSize(QSizeF size)
{
    if (size == m_imageSize)
        return;
    m_imageSize = size;
    emit imageSizeChanged();
}

void DrawingInputItem::setDrawing(bool drawing)
{
    if (drawing == m_drawing)
        return;
    m_drawing = drawing;
    emit drawingChanged();
}

void DrawingInputItem::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_drawing) {
        event->ignore();
        return;
    }
    const auto point = normalizedImagePoint(size(), m_imageSize, event->position());
    if (!point) {
        event->ignore(); // a press in the letterbox bars starts nothing
        return;
    }
    event->accept();
    m_lastPosition = event->position();
    m_lastPoint = *point;
    // Zero keeps the previous stroke's last point from holding back this stroke's first move.
    m_lastPointTime = 0;
    setDrawing(true);
    emit strokeBegan(*point);
}

void DrawingInputItem::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_drawing)
        return;
    // Recorded before the early returns, so a lost grab ends the stroke at the latest position
    // even if that move sent no point.
    m_lastPosition = event->position();
    const auto point = normalizedImagePoint(size(), m_imageSize, event->position());
    if (!point)
        return;
    const double now = m_clock->uptimeSeconds();
    // After a point at 10.000 s, a move at 10.010 is dropped and one at 10.020 is sent.
    if (now - m_lastPointTime < pointInterval)
        return;
    m_lastPointTime = now;
    m_lastPoint = *point;
    emit strokeAppended(*point);
}

void DrawingInputItem::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton && m_drawing)
        endStroke(event->position());
}

void DrawingInputItem::mouseUngrabEvent()
{
    if (m_drawing)
        endStroke(m_lastPosition);
}

void DrawingInputItem::endStroke(QPointF position)
{
    // Cleared before the end is announced, so an ungrab that follows the release cannot end the
    // stroke twice.
    setDrawing(false);
    emit strokeEnded(clampedImagePoint(size(), m_imageSize, position).value_or(m_lastPoint));
}

} // namespace parlor
