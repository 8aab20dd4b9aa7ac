#pragma once

#include <QList>
#include <QPointF>
#include <QString>

namespace parlor
{

// The model's record of one stroke on the drawing overlay (never sent as such). Identified by
// `id`; `points` (fractions of the monitor, x rightwards and y downwards from its top-left corner)
// is the only field that grows, one point per "append".
struct DrawingStroke {
    QString id;
    QString authorId;
    QString authorDisplayName;
    QString tool;
    qint64 monitorIndex = 0;
    float thickness = 0;
    QList<QPointF> points;

    bool operator==(const DrawingStroke&) const = default;
};

} // namespace parlor
