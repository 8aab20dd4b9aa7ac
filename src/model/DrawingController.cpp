/*
 * Keeps the strokes drawn over the remote screen and turns pointer moves into drawing messages. A
 * pointer position goes through `m_locate` to a monitor point, then through `sendDrawingAction`,
 * which applies the message here before sending it. Local and received messages thus share one
 * path, `applyRemoteDrawing`, which drops repeats and keeps the stroke list within its limits.
 * `m_strokeRows` and `m_strokeRowBase` find a stroke by id and must change together with
 * `m_drawingStrokes`. A stroke needs drawing mode on and a begin that found a monitor before it
 * takes further points.
 */
#include "model/DrawingController.h"

#include "model/Localization.h"
#include "model/RequestId.h"

#include "connection/ViewerConnection.h"
#include "core/ShownText.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/ErrorDescription.h"

#include <algorithm>
#include <utility>

namespace parlor
{

namespace
{

// Bounds the overlay's drawing work: a stroke takes no further points beyond this.
constexpr qsizetype maximumStrokePoints = 8192;
// Points of every kept stroke together: a repaint draws each of them, and this many keep one
// well inside a frame; past it the oldest strokes give way as well. Four strokes drawn at full
// length fit whole, a screen of annotations many times.
constexpr qsizetype maximumKeptPoints = 4 * maximumStrokePoints;
constexpr float minimumThickness = 1.0f;
constexpr float maximumThickness = 12.0f;
constexpr int colorSlotCount = 6;
// Candidates ":1" .. ":6" after the base id.
constexpr int authorIdSuffixCount = 6;

// Counts afresh on each call, at a cost that grows with the number of strokes and not with their
// points.
qsizetype keptPoints(const QList<DrawingStroke>& strokes)
{
    qsizetype points = 0;
    for (const DrawingStroke& stroke : strokes)
        points += stroke.points.size();
    return points;
}

// Drops the oldest of `strokes` (there is one) from them and from their `rows` (each a row plus
// `rowBase`), and returns how many points it had.
qsizetype dropOldestStroke(QList<DrawingStroke>& strokes, QHash<QString, qsizetype>& rows, qsizetype& rowBase)
{
    // The id and the point count are read first, since `removeFirst` destroys the stroke that
    // holds them.
    rows.remove(strokes.first().id);
    const qsizetype points = strokes.first().points.size();
    // Leaving from the front moves the list's start; nothing behind it is copied.
    strokes.removeFirst();
    // Raising the base renumbers the remaining strokes without touching their entries: with A, B,
    // C stored as 0, 1, 2, dropping A makes the base 1, and B is found at 1 - 1 = 0.
    ++rowBase;
    return points;
}

} // namespace

// The stroke methods call `locate` without testing it, so it must be callable.
DrawingController::DrawingController(SessionContext session, Locate locate, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_locate(std::move(locate))
{
}

int DrawingController::drawingColorSlot(const QString& authorId)
{
    // Unsigned arithmetic lets long ids wrap without undefined behaviour, and the mask keeps the
    // value in the positive int range. For "A" (65) the hash is 17 * 31 + 65 = 592, and 592 % 6
    // gives slot 4.
    quint32 hash = 17;
    for (const QChar unit : authorId)
        hash = hash * 31u + unit.unicode();
    return int((hash & 0x7fffffffu) % colorSlotCount);
}

void DrawingController::setDrawingThickness(float thickness)
{
    if (m_drawingThickness == thickness)
        return;
    m_drawingThickness = thickness;
    Q_EMIT drawingThicknessChanged();
}

QString DrawingController::localDrawingAuthorId()
{
    // Once chosen, the id stays until `reset`, even if a remote author with the same colour
    // appears later. Undo and clear find the user's strokes by this id, so a change halfway would
    // orphan the earlier ones.
    if (m_assignedLocalDrawingAuthorId)
        return *m_assignedLocalDrawingAuthorId;
    const QString viewerName = m_session.viewerName();
    const QString deviceID = m_session.deviceID();
    const QString base
        = QStringLiteral("viewer:") + (viewerName.isEmpty() ? deviceID : viewerName + u':' + deviceID);
    const QString machineName = m_session.remoteMachineName();
    QSet<int> taken;
    for (const QString& id : m_remoteDrawingAuthorIds.ids())
        taken.insert(drawingColorSlot(id));
    // The remote machine's slot counts as taken even before it has drawn anything.
    if (!machineName.isEmpty())
        taken.insert(drawingColorSlot(QStringLiteral("client:") + machineName));
    // Used when the bare base and suffixes 1 to 5 all fall on taken slots; this last candidate is
    // not tested itself.
    QString chosen = base + QStringLiteral(":%1").arg(authorIdSuffixCount);
    for (int suffix = 0; suffix < authorIdSuffixCount; ++suffix) {
        // Suffixes differ only in their last digit, so their hashes follow one another and, unless
        // the hash wraps between them, land in different slots: if ":1" gives slot 4, ":2" gives 5
        // and ":3" gives 0.
        const QString candidate = suffix == 0 ? base : base + QStringLiteral(":%1").arg(suffix);
        if (!taken.contains(drawingColorSlot(candidate))) {
            chosen = candidate;
            break;
        }
    }
    m_assignedLocalDrawingAuthorId = chosen;
    return chosen;
}

void DrawingController::sendDrawingAction(
    const QString& action, const QString& strokeId, qint64 monitorIndex, double x, double y)
{
    if (!m_session.featureGateOpen())
        return;
    const QString viewerName = m_session.viewerName();
    DrawingPayload payload;
    payload.messageId = newRequestId();
    payload.strokeId = strokeId;
    payload.action = action;
    payload.tool = m_drawingTool;
    payload.authorId = localDrawingAuthorId();
    payload.authorDisplayName
        = viewerName.isEmpty() ? Localization::text(QStringLiteral("role.agent")) : viewerName;
    payload.monitorIndex = monitorIndex;
    payload.x = std::clamp(x, 0.0, 1.0);
    payload.y = std::clamp(y, 0.0, 1.0);
    payload.thickness = m_drawingThickness;
    // Applied before the send, so the stroke shows without waiting for the network. This also
    // records the message id, so the same message coming back is ignored.
    applyRemoteDrawing(payload);
    // Read now and captured: the task starts on a later event-loop turn, when the session may have
    // another code.
    const QString code = m_session.sessionCode();
    startDetached<DrawingController>(
        this, [code, payload](QPointer<DrawingController> self) -> QCoro::Task<void> {
            // Nothing after the wait touches `self`, which may be gone by then; the handler needs
            // only the captured payload. A failed send leaves the local stroke in place.
            try {
                co_await self->m_session.connection().sendDrawing(code, payload);
            } catch (const std::exception& error) {
                diagLog(QStringLiteral("DRAWING"),
                    QStringLiteral("send_failed action=") + payload.action + QStringLiteral(" error=")
                        + userErrorText(error));
            }
        });
}

void DrawingController::applyRemoteDrawing(const DrawingPayload& payload)
{
    // Checked before anything is stored, so an overlong id never reaches the sets or the stroke
    // list.
    if (payload.messageId.isEmpty() || payload.messageId.size() > maximumIdLength
        || payload.strokeId.size() > maximumIdLength || payload.authorId.size() > maximumAuthorIdLength)
        return;
    // The id counts as seen even if the action then changes nothing: an append that came before
    // its begin is not taken on a second delivery either.
    if (!m_processedDrawingMessageIds.insert(payload.messageId))
        return;
    if (payload.authorId.startsWith(u"client:"))
        m_remoteDrawingAuthorIds.insert(payload.authorId);

    // The list is changed in place: a stroke grows by one point per message, and copying and
    // comparing the whole list for each point would make a long stroke quadratic.
    QList<DrawingStroke>& strokes = m_drawingStrokes;
    const QString& action = payload.action;
    if (action == DrawingAction::begin) {
        // A second stroke with the same id would overwrite the first one's row entry and leave
        // that stroke unreachable for appends.
        if (payload.strokeId.isEmpty() || m_strokeRows.contains(payload.strokeId))
            return;
        DrawingStroke stroke;
        stroke.id = payload.strokeId;
        stroke.authorId = payload.authorId;
        stroke.authorDisplayName = boundedDisplayText(payload.authorDisplayName, maximumAuthorNameCharacters);
        stroke.tool = payload.tool.isEmpty() ? QStringLiteral("pen") : payload.tool.left(maximumToolLength);
        stroke.monitorIndex = std::max<qint64>(0, payload.monitorIndex);
        stroke.thickness = std::clamp(payload.thickness, minimumThickness, maximumThickness);
        stroke.points = { QPointF(payload.x, payload.y) };
        appendStroke(std::move(stroke));
    } else if (action == DrawingAction::append || action == DrawingAction::end) {
        // `end` adds its point just as `append` does. A stroke that was dropped, undone or cleared
        // has no row, so its late points are ignored.
        std::optional<qsizetype> row = strokeRow(payload.strokeId);
        if (!row)
            return;
        const QList<QPointF>& kept = strokes.at(*row).points;
        const QPointF point(payload.x, payload.y);
        // An end at the place of the last append adds no point and causes no repaint.
        if (kept.size() >= maximumStrokePoints || (!kept.isEmpty() && kept.last() == point))
            return;
        // The oldest strokes give way, the stroke itself when it is the oldest.
        for (qsizetype points = keptPoints(strokes); points >= maximumKeptPoints;)
            points -= dropOldestStroke(strokes, m_strokeRows, m_strokeRowBase);
        // Looked up again because each drop moves the rows: after two drops, row 3 is row 1.
        // `kept` must not be used from here on, as its stroke may be gone.
        row = strokeRow(payload.strokeId);
        if (!row) {
            // The point is lost with its stroke, but strokes did disappear, so the view must still
            // be told.
            Q_EMIT drawingStrokesChanged();
            return;
        }
        strokes[*row].points.append(point);
    } else if (action == DrawingAction::undoMine) {
        auto found = std::find_if(strokes.rbegin(), strokes.rend(),
            [&payload](const DrawingStroke& stroke) { return stroke.authorId == payload.authorId; });
        if (found == strokes.rend())
            return;
        // A reverse iterator's base lies one element behind it, hence the step: for the last
        // stroke, `found.base()` is the end and `std::next(found).base()` is the stroke itself.
        strokes.erase(std::next(found).base());
        // Removal from the middle shifts only the later rows, which one common base cannot
        // express.
        rebuildStrokeRows();
    } else if (action == DrawingAction::clearMine) {
        const qsizetype removed = strokes.removeIf(
            [&payload](const DrawingStroke& stroke) { return stroke.authorId == payload.authorId; });
        if (removed == 0)
            return;
        rebuildStrokeRows();
    } else if (action == DrawingAction::clearAll) {
        if (strokes.isEmpty())
            return;
        strokes.clear();
        rebuildStrokeRows();
    } else {
        // Actions without a branch, such as the `modeStopped` that `stopDrawing` sends, leave the
        // strokes alone and emit nothing.
        return;
    }
    Q_EMIT drawingStrokesChanged();
}

std::optional<qsizetype> DrawingController::strokeRow(const QString& id) const
{
    const auto found = m_strokeRows.constFind(id);
    if (found == m_strokeRows.cend())
        return std::nullopt;
    return *found - m_strokeRowBase;
}

// The caller makes sure that the id is new. Both limits are met before the stroke goes in: with
// four strokes of 8192 points kept, a fifth starting with one point would make 32769, so the
// oldest goes and 24576 remain.
void DrawingController::appendStroke(DrawingStroke stroke)
{
    if (m_drawingStrokes.size() >= maximumStrokes)
        dropOldestStroke(m_drawingStrokes, m_strokeRows, m_strokeRowBase);
    for (qsizetype points = keptPoints(m_drawingStrokes); points + stroke.points.size() > maximumKeptPoints;)
        points -= dropOldestStroke(m_drawingStrokes, m_strokeRows, m_strokeRowBase);
    // Must precede the append, while the size is still the new stroke's row. With three strokes
    // and a base of 2 it stores 5, which `strokeRow` turns back into 3.
    m_strokeRows.insert(stroke.id, m_drawingStrokes.size() + m_strokeRowBase);
    m_drawingStrokes.append(std::move(stroke));
}

void DrawingController::rebuildStrokeRows()
{
    m_strokeRows.clear();
    m_strokeRowBase = 0;
    for (qsizetype row = 0; row < m_drawingStrokes.size(); ++row)
        m_strokeRows.insert(m_drawingStrokes.at(row).id, row);
}

// --- drawing mode -----------------------------------------------------------------------------

void DrawingController::chooseDrawingTool(const QString& tool)
{
    // Choosing the active tool again switches drawing off.
    if (m_isDrawingActive && tool == m_drawingTool) {
        stopDrawing();
        return;
    }
    setDrawingTool(tool);
    setIsDrawingActive(true);
    m_session.showStatus(Localization::text(QStringLiteral("legacy.c495384ac64b7b80")));
}

void DrawingController::stopDrawing()
{
    if (!m_isDrawingActive)
        return;
    // Comes before the send, so the mode ends here even when the feature gate is closed and no
    // message goes out.
    setIsDrawingActive(false);
    // The agent closes a stroke still being drawn by its id.
    const QString strokeId = std::exchange(m_activeDrawingStrokeId, QString());
    m_activeStrokeMonitor.reset();
    sendDrawingAction(QString(DrawingAction::modeStopped), strokeId, 0, 0, 0);
    m_session.showStatus(Localization::text(QStringLiteral("legacy.08d7318ab10d1ae1")));
}

void DrawingController::continueDrawingStroke(double x, double y)
{
    if (!m_isDrawingActive || m_activeDrawingStrokeId.isEmpty())
        return;
    // A position that yields no monitor point is skipped, and the stroke goes on with the next one
    // that does.
    if (const std::optional<MonitorPoint> location = m_locate(x, y, m_activeStrokeMonitor))
        sendDrawingAction(QString(DrawingAction::append), m_activeDrawingStrokeId, location->monitorIndex,
            location->x, location->y);
}

void DrawingController::endDrawingStroke(double x, double y)
{
    if (!m_isDrawingActive || m_activeDrawingStrokeId.isEmpty())
        return;
    const std::optional<MonitorPoint> location = m_locate(x, y, m_activeStrokeMonitor);
    if (!location)
        return;
    sendDrawingAction(QString(DrawingAction::end), m_activeDrawingStrokeId, location->monitorIndex,
        location->x, location->y);
    // Cleared only after the send, which takes the id by reference and would otherwise pass on an
    // empty one.
    m_activeDrawingStrokeId.clear();
    m_activeStrokeMonitor.reset();
}

void DrawingController::beginDrawingStroke(double x, double y)
{
    if (!m_isDrawingActive)
        return;
    // No monitor is given yet; the one found here is handed to `m_locate` for the rest of the
    // stroke.
    const std::optional<MonitorPoint> location = m_locate(x, y, std::nullopt);
    if (!location)
        return;
    m_activeDrawingStrokeId = newRequestId();
    m_activeStrokeMonitor = location->monitorIndex;
    sendDrawingAction(QString(DrawingAction::begin), m_activeDrawingStrokeId, location->monitorIndex,
        location->x, location->y);
}

// Unlike `stopDrawing`, this sends no message and shows no status.
void DrawingController::reset()
{
    setIsDrawingActive(false);
    m_activeDrawingStrokeId.clear();
    m_activeStrokeMonitor.reset();
    setDrawingStrokes({});
    // Follows the emptying of the list, which it reads, and so leaves no rows and a base of 0.
    rebuildStrokeRows();
    m_processedDrawingMessageIds.clear();
    m_remoteDrawingAuthorIds.clear();
    // The next use picks an id anew, against the authors and machine name known then.
    m_assignedLocalDrawingAuthorId.reset();
}

} // namespace parlor
