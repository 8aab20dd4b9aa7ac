/*
 * Paints the strokes of a drawing session and their authors' name tags over the remote image.
 * renderDrawingOverlay takes the strokes, the monitor mapping and the fallback name from the
 * model; renderDrawingStrokes maps each point into the main view and then into the image
 * rectangle. Tags are drawn in a second pass, so no stroke covers them. Line widths and positions
 * follow the rectangle, while the tags' text size, padding and offset are fixed.
 */
#include "ui/DrawingOverlay.h"

#include "model/DrawingController.h"
#include "model/ViewerModel.h"
#include "ui/ImageGeometry.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace parlor
{

namespace
{

constexpr double referenceFrameWidth = 1920;
constexpr double minimumLineWidth = 1.0;
constexpr double tagOffset = 7;
// A tag's text is measured in this box: a long name is cut, never a banner across the screen.
constexpr double tagTextMaxWidth = 260;
constexpr double tagTextMaxHeight = 30;
constexpr double tagPaddingX = 5;
constexpr double tagPaddingY = 2.5;
constexpr double tagCornerRadius = 4;
constexpr double tagOpacity = 0.88;
// Measuring and drawing must use the same flags, or the wrapped text would not match its badge.
constexpr int tagTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

QPen roundPen(const QColor& color, double width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    return pen;
}

QFont tagFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(10);
    font.setBold(true);
    return font;
}

// Expects at least one point, since first() and last() need a list that is not empty;
// renderDrawingStrokes skips empty strokes. `points` are already in painter coordinates, unlike
// stroke.points.
void drawStroke(QPainter& painter, const DrawingStroke& stroke, const QList<QPointF>& points, double width)
{
    const QColor color = drawingAuthorColor(stroke.authorId);
    const QPointF first = points.first();
    const QPointF last = points.last();
    if (stroke.tool == DrawingTool::rectangle && points.size() >= 2) {
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        // A drag up or to the left gives a negative width or height, which normalized() turns
        // round.
        painter.drawRect(QRectF(first, last).normalized());
        return;
    }
    QPainterPath path(first);
    if (stroke.tool == DrawingTool::arrow && points.size() >= 2) {
        // Only the first and last points shape an arrow; those between are ignored. Each side of
        // the head starts afresh at the tip.
        const auto [left, right] = arrowHeadEnds(first, last, width);
        path.lineTo(last);
        path.moveTo(last);
        path.lineTo(left);
        path.moveTo(last);
        path.lineTo(right);
    } else {
        for (qsizetype i = 1; i < points.size(); ++i)
            path.lineTo(points.at(i));
    }
    painter.strokePath(path, roundPen(color, width));
}

void drawTag(QPainter& painter, const DrawingStroke& stroke, QPointF origin, const QString& fallbackName)
{
    const QString name
        = stroke.authorDisplayName.trimmed().isEmpty() ? fallbackName : stroke.authorDisplayName;
    const QFont font = tagFont();
    const QRectF measured = QFontMetricsF(font).boundingRect(
        QRectF(0, 0, tagTextMaxWidth, tagTextMaxHeight), tagTextFlags, name);
    // The measured text can exceed the box it was laid out in, so both sides are capped here and
    // the clip below cuts the rest. A text of 40 x 12 gives a badge of 50 x 17.
    const QSizeF text(
        std::min(measured.width(), tagTextMaxWidth), std::min(measured.height(), tagTextMaxHeight));
    const QRectF badge(origin, QSizeF(text.width() + 2 * tagPaddingX, text.height() + 2 * tagPaddingY));
    QColor fill = drawingAuthorColor(stroke.authorId);
    fill.setAlphaF(tagOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(badge, tagCornerRadius, tagCornerRadius);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRectF textRect(badge.topLeft() + QPointF(tagPaddingX, tagPaddingY), text);
    // The clip must end with this tag, or it would cut off the tags drawn after it.
    painter.save();
    painter.setClipRect(textRect);
    painter.drawText(textRect, tagTextFlags, name);
    painter.restore();
}

} // namespace

QRectF drawingOverlayImageRect(QSizeF available, QSizeF image)
{
    // No fit becomes an empty rectangle, on which renderDrawingStrokes returns at once.
    return fittedImageRect(available, image).value_or(QRectF());
}

double drawingLineWidth(double displayedWidth, float thickness)
{
    // On an image shown 960 wide, thickness 4 gives 2, while thickness 1 gives 0.5 and is raised
    // to 1.
    return std::max(displayedWidth * double(thickness) / referenceFrameWidth, minimumLineWidth);
}

double arrowHeadLength(double lineWidth)
{
    return std::max(5 * lineWidth, 10.0);
}

std::pair<QPointF, QPointF> arrowHeadEnds(QPointF first, QPointF last, double lineWidth)
{
    // atan2 copes with vertical shafts, where a slope would divide by zero. For a shaft from (0,
    // 0) to (100, 0) with line width 2, the length is 10 and the ends lie at about (91.3, 5) and
    // (91.3, -5).
    const double theta = std::atan2(last.y() - first.y(), last.x() - first.x());
    const double length = arrowHeadLength(lineWidth);
    constexpr double spread = std::numbers::pi / 6;
    return {
        QPointF(last.x() - length * std::cos(theta - spread), last.y() - length * std::sin(theta - spread)),
        QPointF(last.x() - length * std::cos(theta + spread), last.y() - length * std::sin(theta + spread)),
    };
}

QPointF nameTagOrigin(QPointF mainViewPoint, const QRectF& imageRect)
{
    // For an image rectangle at (100, 50) of 800 x 400, the point (0.5, 0.5) gives (507, 257).
    return QPointF(imageRect.x() + imageRect.width() * mainViewPoint.x() + tagOffset,
        imageRect.y() + imageRect.height() * mainViewPoint.y() + tagOffset);
}

QColor drawingAuthorColor(const QString& authorId)
{
    static const QColor colors[] = {
        QColor(239, 68, 68),
        QColor(37, 99, 235),
        QColor(22, 163, 74),
        QColor(147, 51, 234),
        QColor(234, 88, 12),
        QColor(8, 145, 178),
    };
    // The index is used unchecked, so the slot must lie between 0 and 5; a change to the number of
    // colours has to match drawingColorSlot.
    return colors[DrawingController::drawingColorSlot(authorId)];
}

QList<qsizetype> nameTagStrokes(const QList<DrawingStroke>& strokes)
{
    QHash<std::pair<qint64, QString>, qsizetype> latest;
    QList<std::pair<qint64, QString>> order;
    for (qsizetype i = 0; i < strokes.size(); ++i) {
        const DrawingStroke& stroke = strokes.at(i);
        if (stroke.points.isEmpty())
            continue;
        const std::pair key(stroke.monitorIndex, stroke.authorId);
        if (!latest.contains(key))
            order.append(key);
        // Replaces the earlier index for the key, while `order` keeps each key once. Strokes by A,
        // B and A on one monitor collect 2 and 1, which the sort turns into 1 and 2.
        latest.insert(key, i);
    }
    QList<qsizetype> tagged;
    tagged.reserve(order.size());
    for (const auto& key : std::as_const(order))
        tagged.append(latest.value(key));
    std::sort(tagged.begin(), tagged.end());
    return tagged;
}

void renderDrawingStrokes(QPainter& painter, const QList<DrawingStroke>& strokes,
    const MainViewPoint& mainViewPoint, const QRectF& imageRect, const QString& fallbackName)
{
    if (imageRect.isEmpty() || strokes.isEmpty())
        return;
    // Paired with the restore at the end, so the caller gets its pen, brush, font and hints back.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto place = [&](qint64 monitor, QPointF point) {
        const QPointF normalised = mainViewPoint(monitor, point);
        return QPointF(imageRect.x() + imageRect.width() * normalised.x(),
            imageRect.y() + imageRect.height() * normalised.y());
    };
    QList<QPointF> points;
    for (const DrawingStroke& stroke : strokes) {
        if (stroke.points.isEmpty())
            continue;
        points.clear();
        points.reserve(stroke.points.size());
        for (const QPointF& point : stroke.points)
            points.append(place(stroke.monitorIndex, point));
        drawStroke(painter, stroke, points, drawingLineWidth(imageRect.width(), stroke.thickness));
    }
    for (const qsizetype index : nameTagStrokes(strokes)) {
        const DrawingStroke& stroke = strokes.at(index);
        // The point stays normalised here because nameTagOrigin applies the image rectangle
        // itself. first() is valid, as nameTagStrokes never picks a stroke without points.
        const QPointF anchor = mainViewPoint(stroke.monitorIndex, stroke.points.first());
        drawTag(painter, stroke, nameTagOrigin(anchor, imageRect), fallbackName);
    }
    painter.restore();
}

void renderDrawingOverlay(QPainter& painter, const ViewerModel& model, const QRectF& imageRect)
{
    // The lambda holds the model by reference, which is enough because it is called only during
    // this call.
    renderDrawingStrokes(
        painter, model.drawing()->drawingStrokes(),
        [&model](qint64 monitor, QPointF point) {
            return model.monitors()->mainViewPoint(monitor, point.x(), point.y());
        },
        imageRect, model.localized(QStringLiteral("legacy.37c62e682f0b1b12")));
}

} // namespace parlor
