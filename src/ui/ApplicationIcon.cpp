/*
 * Turns the bundled icon resource into a picture with rounded, transparent corners for Qt Quick
 * image requests. The provider loads the resource on each request, settles the size and corner
 * fraction, and leaves the painting to roundedIcon.
 */
#include "ui/ApplicationIcon.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace parlor
{

QImage roundedIcon(const QImage& source, QSize size, double cornerFraction)
{
    if (source.isNull() || size.isEmpty())
        return QImage();
    QImage icon(size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(QPointF(0, 0), QSizeF(size));
    // The upper limit of 0.5 stops the radius at half the smaller side: on a 100 x 60 frame, 0.2
    // gives 12 and 0.9 gives 30.
    const double radius = std::clamp(cornerFraction, 0.0, 0.5) * std::min(frame.width(), frame.height());
    QPainterPath clip;
    clip.addRoundedRect(frame, radius, radius);
    painter.setClipPath(clip);
    const QSizeF fitted = QSizeF(source.size()).scaled(frame.size(), Qt::KeepAspectRatio);
    const QRectF target(
        QPointF((frame.width() - fitted.width()) / 2, (frame.height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, source);
    return icon;
}

ApplicationIconProvider::ApplicationIconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage ApplicationIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const QImage source(QString::fromLatin1(resourcePath));
    if (source.isNull())
        return QImage();
    // Each side falls back separately, so a request of 64 x 0 keeps the source's own height.
    const QSize wanted(requestedSize.width() > 0 ? requestedSize.width() : source.width(),
        requestedSize.height() > 0 ? requestedSize.height() : source.height());
    bool ok = false;
    // Only the text before the first slash is parsed; when it is not a number, the corners stay
    // square.
    const double fraction = id.section(QLatin1Char('/'), 0, 0).toDouble(&ok);
    QImage icon = roundedIcon(source, wanted, ok ? fraction : 0.0);
    if (size)
        *size = icon.size();
    return icon;
}

} // namespace parlor
