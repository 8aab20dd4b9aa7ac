#pragma once

#include "protocol/DrawingStroke.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <utility>

class QPainter;

namespace parlor
{

class ViewerModel;

// The annotations over the remote image: every stroke of the session in its author's colour,
// then one name tag per author and monitor at that author's latest stroke there. Every position
// comes from the image rectangle, so strokes keep their place and proportion at any zoom.

// Where the image lies in an overlay of `available` size: fitted whole and centred; an empty
// rectangle when either size has a side <= 0 (nothing is drawn then).
QRectF drawingOverlayImageRect(QSizeF available, QSizeF image);

// A stroke's line width on an image shown `displayedWidth` wide: `thickness` is in pixels of a
// frame 1920 wide; never thinner than one point.
double drawingLineWidth(double displayedWidth, float thickness);

// An arrow's head: two lines from `last`, 30 degrees either side of the shaft, each
// max(5 * lineWidth, 10) long. A shaft of no length points along +x.
double arrowHeadLength(double lineWidth);
std::pair<QPointF, QPointF> arrowHeadEnds(QPointF first, QPointF last, double lineWidth);

// The top-left corner of a name tag for a stroke whose first point lies at `mainViewPoint`
// (normalised in the main view): 7 points right of and below it.
QPointF nameTagOrigin(QPointF mainViewPoint, const QRectF& imageRect);

// The author's colour, one of six by a hash of the id.
QColor drawingAuthorColor(const QString& authorId);

// The strokes that carry a tag, in list order: for each (monitor, author) the last stroke with
// at least one point.
QList<qsizetype> nameTagStrokes(const QList<DrawingStroke>& strokes);

// Where a stroke point of a monitor lies in the main view, normalised.
using MainViewPoint = std::function<QPointF(qint64 monitorIndex, QPointF point)>;

// Draws `strokes` and their tags. `fallbackName` stands in for a display name of blanks only.
void renderDrawingStrokes(QPainter& painter, const QList<DrawingStroke>& strokes,
    const MainViewPoint& mainViewPoint, const QRectF& imageRect, const QString& fallbackName);

// The overlay's renderer: the model's strokes, placed by its monitor layout, in `imageRect`.
void renderDrawingOverlay(QPainter& painter, const ViewerModel& model, const QRectF& imageRect);

} // namespace parlor
