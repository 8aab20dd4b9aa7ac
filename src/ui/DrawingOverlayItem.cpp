#include "ui/DrawingOverlayItem.h"

#include "model/DrawingController.h"
#include "model/ViewerModel.h"
#include "ui/DrawingOverlay.h"

#include <QPainter>
#include <QQuickWindow>

#include <algorithm>

namespace parlor
{

DrawingOverlayItem::DrawingOverlayItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    setAcceptTouchEvents(false);
    setFlag(ItemAcceptsInputMethod, false);
    setOpaquePainting(false);
    setAntialiasing(true);
    m_clock.start();
    m_strokeBatch.setSingleShot(true);
    connect(&m_strokeBatch, &QTimer::timeout, this, &DrawingOverlayItem::repaintStrokes);
}

QObject* DrawingOverlayItem::model() const
{
    return m_model.data();
}

void DrawingOverlayItem::setModel(QObject* model)
{
    auto* viewerModel = qobject_cast<ViewerModel*>(model);
    if (viewerModel == m_model)
        return;
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_model = viewerModel;
    m_strokeBatch.stop();
    if (viewerModel) {
        const auto redraw = [this] { update(); };
        m_connections = {
            connect(viewerModel->drawing(), &DrawingController::drawingStrokesChanged, this,
                &DrawingOverlayItem::strokesChanged),
            connect(viewerModel->monitors(), &MonitorsController::drawingScreenInfoChanged, this, redraw),
            connect(viewerModel->monitors(), &MonitorsController::detachedMonitorCountChanged, this, redraw),
        };
    }
    showOnlyWithStrokes();
    update();
    emit modelChanged();
}

void DrawingOverlayItem::showOnlyWithStrokes()
{
    // Without a stroke the layer is transparent all over, and the software renderer would still
    // blend it over every new picture of the remote screen, testing each of its pixels.
    setVisible(m_model && !m_model->drawing()->drawingStrokes().isEmpty());
}

void DrawingOverlayItem::strokesChanged()
{
    if (m_strokeBatch.isActive())
        return;
    // A frame at the soonest, and after the last repainted frame at least this many times its cost:
    // the strokes' frames take at most a quarter of the main thread. One frame that took long (the
    // window was covered, the machine was busy) holds the strokes back a second at most.
    constexpr qint64 frameNs = 16'000'000;
    constexpr qint64 longestRestNs = 1'000'000'000;
    constexpr qint64 restPerFrameCost = 3;
    const qint64 rest = restPerFrameCost * m_repaintCostNs - (m_clock.nsecsElapsed() - m_repaintEndedNs);
    m_strokeBatch.start(int(std::clamp(rest, frameNs, longestRestNs) / 1'000'000));
}

void DrawingOverlayItem::repaintStrokes()
{
    showOnlyWithStrokes();
    update();
}

void DrawingOverlayItem::setImageSize(QSizeF size)
{
    if (size == m_imageSize)
        return;
    m_imageSize = size;
    update();
    emit imageSizeChanged();
}

void DrawingOverlayItem::setLanguage(const QString& language)
{
    if (language == m_language)
        return;
    m_language = language;
    update();
    emit languageChanged();
}

void DrawingOverlayItem::paint(QPainter* painter)
{
    if (!m_model)
        return;
    renderDrawingOverlay(*painter, *m_model, drawingOverlayImageRect(size(), m_imageSize));
    m_repainted = true;
}

void DrawingOverlayItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void DrawingOverlayItem::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickPaintedItem::itemChange(change, data);
    if (change != ItemSceneChange)
        return;
    for (const QMetaObject::Connection& connection : std::as_const(m_windowConnections))
        disconnect(connection);
    m_windowConnections.clear();
    if (!data.window)
        return;
    // What a frame costs from the synchronisation to the end of its drawing, measured where it
    // happens.
    m_windowConnections = {
        connect(
            data.window, &QQuickWindow::beforeSynchronizing, this,
            [this] { m_frameStartedNs = m_clock.nsecsElapsed(); }, Qt::DirectConnection),
        connect(
            data.window, &QQuickWindow::afterRendering, this,
            [this] {
                if (!m_repainted.exchange(false))
                    return;
                const qint64 now = m_clock.nsecsElapsed();
                m_repaintCostNs = now - m_frameStartedNs;
                m_repaintEndedNs = now;
            },
            Qt::DirectConnection),
    };
}

} // namespace parlor
