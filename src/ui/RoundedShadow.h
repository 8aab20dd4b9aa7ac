#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QSize>
#include <QtQml/qqmlregistration.h>

namespace parlor
{

// The soft shadow of a rounded rectangle, as the design casts it under the reconnecting banner and
// the cursor's name bubble. Painted on the CPU: Qt Quick's software renderer (offscreen, machines
// without a GPU) draws no shader effect, so a DropShadow would not show there.
struct ShadowShape {
    QSize canvas; // the whole picture, the shape plus `margin` on every side
    double margin = 0;
    double cornerRadius = 0;
    double blurRadius = 0; // the blur's reach, as a design tool's "radius" (Gaussian sigma = radius / 2)
    QPointF offset;
    QColor color; // its alpha is the darkest the shadow gets

    // How far the shadow reaches beyond the shape: three sigmas of blur plus the offset.
    static double marginFor(double blurRadius, QPointF offset);
};

// The shadow alone (the shape itself is left to the caller), premultiplied ARGB.
QImage shadowImage(const ShadowShape& shape);

// Placed behind a shape, filling it with `anchors.margins: -margin`:
//   RoundedShadow { anchors.fill: banner; anchors.margins: -margin; cornerRadius: 10; blurRadius: 12
//                   offset: Qt.point(0, 4); color: "#47000000" }
// Takes no input.
class RoundedShadow : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY shapeChanged)
    Q_PROPERTY(double blurRadius READ blurRadius WRITE setBlurRadius NOTIFY shapeChanged)
    Q_PROPERTY(QPointF offset READ offset WRITE setOffset NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)
    Q_PROPERTY(double margin READ margin NOTIFY shapeChanged)

public:
    explicit RoundedShadow(QQuickItem* parent = nullptr);

    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    double blurRadius() const { return m_blurRadius; }
    void setBlurRadius(double radius);
    QPointF offset() const { return m_offset; }
    void setOffset(QPointF offset);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    double margin() const { return ShadowShape::marginFor(m_blurRadius, m_offset); }

    void paint(QPainter* painter) override;

signals:
    void shapeChanged();

private:
    void changeShape();

    double m_cornerRadius = 0;
    double m_blurRadius = 0;
    QPointF m_offset;
    QColor m_color { 0, 0, 0, 64 };
    // Made again only when the size or the shape changes, not for every frame drawn.
    QImage m_cache;
};

} // namespace parlor
