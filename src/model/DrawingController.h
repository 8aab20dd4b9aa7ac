#pragma once

#include "model/BoundedIdSet.h"
#include "model/ObservableProperty.h"
#include "model/SessionContext.h"
#include "protocol/DrawingPayload.h"
#include "protocol/DrawingStroke.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace parlor
{

namespace test
{
class DrawingTestSeam;
}

// A point of the remote desktop in the coordinates of one monitor (0..1 on both axes).
struct MonitorPoint {
    qint64 monitorIndex = 0;
    double x = 0;
    double y = 0;
    bool operator==(const MonitorPoint&) const = default;
};

// Drawing on the remote screen: the drawing mode and tool, this viewer's strokes as it draws
// them, and every stroke of the session (this viewer's and the remote side's), which the
// overlay shows. Each stroke point travels as one "drawing" message.
class DrawingController final : public QObject
{
    Q_OBJECT
    PARLOR_QML_STATE(bool, isDrawingActive, setIsDrawingActive) = false;
    PARLOR_STATE(QString, drawingTool, setDrawingTool) = QStringLiteral("pen");
    PARLOR_STATE(QList<DrawingStroke>, drawingStrokes, setDrawingStrokes);
    Q_PROPERTY(float drawingThickness READ drawingThickness NOTIFY drawingThicknessChanged)

public:
    // What the far side can make the overlay keep. Strokes: a screen holds a few dozen
    // annotations, and the overlay repaints every stroke on each change; past this the oldest
    // stroke gives way to the new one (at most this many times 8192 points in memory).
    static constexpr qsizetype maximumStrokes = 256;
    // Message ids remembered against re-delivery: one re-sent on the other road during a switch
    // arrives within a few seconds, well inside twice a whole stroke's points.
    static constexpr qsizetype maximumRememberedMessageIds = 16384;
    // Remote authors remembered for their colour slots: beyond six every slot is taken anyway.
    static constexpr qsizetype maximumRemoteAuthors = 64;
    // What one remembered id or stroke may hold. Message and stroke ids are UUIDs (32 to 36
    // characters); an author id is a role, a name and a device id. A message whose ids are longer
    // is refused before anything of it is remembered. A name is shown on one line beside a stroke;
    // a tool other than ours draws as the pen.
    static constexpr qsizetype maximumIdLength = 128;
    static constexpr qsizetype maximumAuthorIdLength = 1024;
    static constexpr qsizetype maximumAuthorNameCharacters = 128;
    static constexpr qsizetype maximumToolLength = 32;

    // Where a point of the main view (0..1 of the shown picture) lies on the remote monitors;
    // nothing outside every monitor. With `on`, a point on any monitor is given on that one,
    // clamped to its edges.
    using Locate = std::function<std::optional<MonitorPoint>(double x, double y, std::optional<qint64> on)>;

    DrawingController(SessionContext session, Locate locate, QObject* parent);

    float drawingThickness() const { return m_drawingThickness; }
    // The drawing menu's setter: an equal value changes nothing and tells nobody.
    void setDrawingThickness(float thickness);
    Q_SIGNAL void drawingThicknessChanged();

    void sendDrawingAction(
        const QString& action, const QString& strokeId, qint64 monitorIndex, double x, double y);
    QString localDrawingAuthorId();
    static int drawingColorSlot(const QString& authorId);
    void applyRemoteDrawing(const DrawingPayload& payload);
    void chooseDrawingTool(const QString& tool);
    void stopDrawing();
    // A stroke of the main view: begun at a point under the pointer, continued, ended.
    void beginDrawingStroke(double x, double y);
    Q_INVOKABLE void continueDrawingStroke(double x, double y);
    Q_INVOKABLE void endDrawingStroke(double x, double y);

    const QString& activeDrawingStrokeId() const { return m_activeDrawingStrokeId; }
    const QSet<QString>& processedDrawingMessageIds() const { return m_processedDrawingMessageIds.ids(); }
    const QSet<QString>& remoteDrawingAuthorIds() const { return m_remoteDrawingAuthorIds.ids(); }
    const std::optional<QString>& assignedLocalDrawingAuthorId() const
    {
        return m_assignedLocalDrawingAuthorId;
    }

    // Forgets the session's drawing: the mode, every stroke, the messages seen, the authors.
    void reset();

private:
    friend class test::DrawingTestSeam;

    // The row of a stroke in `drawingStrokes`, by its id.
    std::optional<qsizetype> strokeRow(const QString& id) const;
    void appendStroke(DrawingStroke stroke);
    // After strokes left from anywhere but the front.
    void rebuildStrokeRows();

    SessionContext m_session;
    Locate m_locate;
    float m_drawingThickness = 3.0f;
    QString m_activeDrawingStrokeId;
    // The monitor the active stroke began on: its points stay there.
    std::optional<qint64> m_activeStrokeMonitor;
    BoundedIdSet m_processedDrawingMessageIds { maximumRememberedMessageIds };
    BoundedIdSet m_remoteDrawingAuthorIds { maximumRemoteAuthors };
    // Each stroke's row plus `m_strokeRowBase`: dropping the oldest stroke moves the base
    // instead of every entry.
    QHash<QString, qsizetype> m_strokeRows;
    qsizetype m_strokeRowBase = 0;
    std::optional<QString> m_assignedLocalDrawingAuthorId;
};

} // namespace parlor
