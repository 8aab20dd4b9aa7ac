/*
 * Draws a soft shadow of a rounded rectangle in software and keeps the result as an image.
 * shadowImage fills the shape into an alpha mask, blurs the mask with repeated box passes and then
 * colours it. The item caches that picture: a setter or a resize drops it, and the next paint
 * builds it again at the item's size.
 */
#include "ui/RoundedShadow.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace parlor
{

namespace
{

// One pass of a running-sum box blur of width 2·half+1 over `count` values spaced `stride`
// apart, edges treated as transparent.
void boxBlurLine(uchar* first, int count, int stride, int half, std::vector<int>& scratch)
{
    // The line is blurred in place, so the sum must read from a copy: values leaving the window
    // have already been overwritten.
    scratch.assign(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i)
        scratch[static_cast<size_t>(i)] = first[i * stride];
    const int width = 2 * half + 1;
    int sum = 0;
    for (int i = 0; i < std::min(half, count); ++i)
        sum += scratch[static_cast<size_t>(i)];
    // The sum covers i-half to i+half, clipped to the line. With half 1, the values 0, 255, 0 sum
    // to 255 at each place and become 85, 85, 85.
    for (int i = 0; i < count; ++i) {
        if (i + half < count)
            sum += scratch[static_cast<size_t>(i + half)];
        if (i - half - 1 >= 0)
            sum -= scratch[static_cast<size_t>(i - half - 1)];
        // Adding half the width rounds to the nearest value. Dividing by the full width at the
        // edges too is what makes the outside count as transparent.
        first[i * stride] = static_cast<uchar>((sum + width / 2) / width);
    }
}

// Three box passes each way come within a few percent of a Gaussian of this sigma.
void blurAlpha(QImage& alpha, double sigma)
{
    // Three passes of width w have variance (w*w-1)/4, so w is sqrt(4*sigma*sigma+1). A sigma of
    // 12 gives 24.02, and half rounds from 11.51 to 12. Below a sigma of about 0.87 half is 0 and
    // the edge stays sharp.
    const int half = static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0));
    if (half < 1)
        return;
    std::vector<int> scratch;
    const int w = alpha.width();
    const int h = alpha.height();
    // Rows are padded to four bytes, so a 10-pixel row steps by 12, not 10.
    const int stride = static_cast<int>(alpha.bytesPerLine());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y)
            boxBlurLine(alpha.scanLine(y), w, 1, half, scratch);
        for (int x = 0; x < w; ++x)
            boxBlurLine(alpha.bits() + x, h, stride, half, scratch);
    }
}

} // namespace

double ShadowShape::marginFor(double blurRadius, QPointF offset)
{
    // Room for the blur's reach plus the larger shift: radius 24 means sigma 12 and three passes
    // of 12 pixels, so 36, and an offset of (0, 8) makes 44.
    return std::ceil(1.5 * std::max(blurRadius, 0.0) + std::max(std::abs(offset.x()), std::abs(offset.y())));
}

QImage shadowImage(const ShadowShape& shape)
{
    if (shape.canvas.isEmpty())
        return QImage();
    QImage alpha(shape.canvas, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        // The block ends the painter before the blur writes to the same pixels.
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF body = QRectF(QPointF(0, 0), QSizeF(shape.canvas))
                                .adjusted(shape.margin, shape.margin, -shape.margin, -shape.margin)
                                .translated(shape.offset);
        QPainterPath path;
        path.addRoundedRect(body, shape.cornerRadius, shape.cornerRadius);
        painter.fillPath(path, Qt::black);
    }
    blurAlpha(alpha, shape.blurRadius / 2.0);

    QImage shadow(shape.canvas, QImage::Format_ARGB32_Premultiplied);
    const QRgb colour = shape.color.rgba();
    for (int y = 0; y < shadow.height(); ++y) {
        const uchar* coverage = alpha.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < shadow.width(); ++x) {
            // Coverage scales the colour's own alpha: 128 at coverage 128 gives 64. The format
            // needs the channels multiplied by the result.
            const int a = qAlpha(colour) * coverage[x] / 255;
            out[x] = qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), a));
        }
    }
    return shadow;
}

RoundedShadow::RoundedShadow(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    connect(this, &QQuickItem::widthChanged, this, [this] { m_cache = QImage(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { m_cache = QImage(); });
}

void RoundedShadow::setCornerRadius(double radius)
{
    // The comparison is relative, so any change to or from zero counts.
    if (qFuzzyCompare(m_cornerRadius, radius))
        return;
    m_cornerRadius = radius;
    changeShape();
}

void RoundedShadow::setBlurRadius(double radius)
{
    if (qFuzzyCompare(m_blurRadius, radius))
        return;
    m_blurRadius = radius;
    changeShape();
}

void RoundedShadow::setOffset(QPointF offset)
{
    if (m_offset == offset)
        return;
    m_offset = offset;
    changeShape();
}

void RoundedShadow::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    changeShape();
}

void RoundedShadow::changeShape()
{
    m_cache = QImage();
    Q_EMIT shapeChanged();
    update();
}

void RoundedShadow::paint(QPainter* painter)
{
    // Rounded up so that a fractional size is fully covered: 100.2 gives 101. A dropped cache has
    // size 0x0 and so differs from a non-empty canvas.
    const QSize canvas(static_cast<int>(std::ceil(width())), static_cast<int>(std::ceil(height())));
    if (m_cache.size() != canvas)
        m_cache
            = shadowImage(ShadowShape { canvas, margin(), m_cornerRadius, m_blurRadius, m_offset, m_color });
    if (!m_cache.isNull())
        painter->drawImage(QPointF(0, 0), m_cache);
}

} // namespace parlor
