#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <atomic>

namespace parlor
{

class ViewerModel;

// The drawing overlay of the main view (renderDrawingOverlay over the model's strokes), laid over
// the remote image in the image's own frame. A passive layer: it takes no mouse, touch or hover
// event, so every click reaches the input surface beneath, and it changes nothing. It draws again
// whenever the strokes, the monitor layout, the number of detached monitors, its size or the
// image size change. It is hidden while there is no stroke to draw.
//
// Changed strokes are taken in batches: the first change of a batch schedules one repaint, a
// frame later at the soonest and never sooner after the last repainted frame than a few times
// what that frame cost, and every change until then joins it. However fast the far side sends
// strokes, the frames the overlay asks for take a bounded share of the main thread.
class DrawingOverlayItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_NAMED_ELEMENT(DrawingOverlay)
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QSizeF imageSize READ imageSize WRITE setImageSize NOTIFY imageSizeChanged)
    // The display language: a tag without a name shows the fallback name in it.
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)

public:
    explicit DrawingOverlayItem(QQuickItem* parent = nullptr);

    QObject* model() const;
    void setModel(QObject* model);
    QSizeF imageSize() const { return m_imageSize; }
    void setImageSize(QSizeF size);
    QString language() const { return m_language; }
    void setLanguage(const QString& language);

    void paint(QPainter* painter) override;

signals:
    void modelChanged();
    void imageSizeChanged();
    void languageChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void showOnlyWithStrokes();
    // The strokes changed: a repaint is scheduled unless one is.
    void strokesChanged();
    void repaintStrokes();

    QPointer<ViewerModel> m_model;
    QList<QMetaObject::Connection> m_connections;
    QSizeF m_imageSize;
    QString m_language;
    QTimer m_strokeBatch;
    QList<QMetaObject::Connection> m_windowConnections;
    // The frames are drawn on the render thread, which may be another.
    std::atomic<qint64> m_frameStartedNs = 0;
    std::atomic<bool> m_repainted = false;
    // When the last frame that repainted the strokes ended, and what it cost.
    std::atomic<qint64> m_repaintEndedNs = 0;
    std::atomic<qint64> m_repaintCostNs = 0;
    QElapsedTimer m_clock;
};

} // namespace parlor
