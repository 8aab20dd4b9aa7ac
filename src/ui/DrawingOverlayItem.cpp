#include "ui/DrawingOverlayItem.h"

#include "model/DrawingController.h"
#include "model/ViewerModel.h"
#include "ui/DrawingOverlay.h"

#include <QPainter>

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
    if (viewerModel) {
        const auto redraw = [this] { update(); };
        m_connections = {
            connect(viewerModel->drawing(), &DrawingController::drawingStrokesChanged, this,
                [this] {
                    showOnlyWithStrokes();
                    update();
                }),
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
}

void DrawingOverlayItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

} // namespace parlor
