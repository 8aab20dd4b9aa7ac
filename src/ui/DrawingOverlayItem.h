#pragma once

#include <QList>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parlor
{

class ViewerModel;

// The drawing overlay of the main view (renderDrawingOverlay over the model's strokes), laid over
// the remote image in the image's own frame. A passive layer: it takes no mouse, touch or hover
// event, so every click reaches the input surface beneath, and it changes nothing. It draws again
// whenever the strokes, the monitor layout, the number of detached monitors, its size or the
// image size change. It is hidden while there is no stroke to draw.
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

private:
    void showOnlyWithStrokes();

    QPointer<ViewerModel> m_model;
    QList<QMetaObject::Connection> m_connections;
    QSizeF m_imageSize;
    QString m_language;
};

} // namespace parlor
