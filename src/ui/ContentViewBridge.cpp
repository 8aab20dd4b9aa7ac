/*
 * Gives the main view values derived from the attached model, and passes what the view reports on
 * to the model's controllers. Signals from the model and its monitors either recompute the cached
 * frame size or announce a cursor change; the cursor getters cache nothing and read the model at
 * each call. Methods that need the model do nothing, or return an empty value, while none is
 * attached. With monitors detached, input and dropped files are treated as belonging to the
 * primary monitor.
 */
#include "ui/ContentViewBridge.h"

#include "audio/VoiceCallController.h"
#include "model/Localization.h"
#include "model/ViewerModel.h"
#include "ui/ImageGeometry.h"
#include "ui/ScreenRules.h"
#include "video/FrameMailbox.h"

#include <optional>

namespace parlor
{

namespace
{

void toggleCall(VoiceCallController& call)
{
    // Any state other than "active" takes the start branch, so startCall also gets the presses
    // made in those states.
    if (call.state() == QLatin1StringView("active"))
        call.confirmEndCall();
    else
        call.startCall();
}

} // namespace

ContentViewBridge::ContentViewBridge(QObject* parent)
    : ModelAttachment(parent)
{
}

QList<QMetaObject::Connection> ContentViewBridge::connectModel(ViewerModel& model)
{
    // cursorPoint is computed through the monitor layout, so changes of the layout or of the
    // detached count must announce the cursor as well, even when the remote cursor has not moved.
    return {
        connect(&model, &ViewerModel::mainRemoteFrameChanged, this, &ContentViewBridge::updateFrameSize),
        connect(&model, &ViewerModel::remoteCursorPositionChanged, this, &ContentViewBridge::cursorChanged),
        connect(model.monitors(), &MonitorsController::drawingScreenInfoChanged, this,
            &ContentViewBridge::cursorChanged),
        connect(model.monitors(), &MonitorsController::detachedMonitorCountChanged, this,
            &ContentViewBridge::cursorChanged),
    };
}

void ContentViewBridge::modelReplaced()
{
    // updateFrameSize stays silent when the new model has the same size. The cursor has no cached
    // value to compare with, so its signal goes out at every replacement.
    updateFrameSize();
    emit cursorChanged();
}

void ContentViewBridge::updateFrameSize()
{
    // The main screen's part of the picture, at the picture's own scale (what mainRemoteFrame()
    // would crop, without making the picture at its own size to crop it).
    QSize size(0, 0);
    if (const ViewerModel* model = attachedModel()) {
        const QRect main = model->mainFrameRect();
        // A main rectangle of 1920 x 1080 gives that size; an empty one means the size of the
        // whole picture in the mailbox. Without a model the size stays 0 x 0.
        size = main.isEmpty() ? model->frameMailbox()->peek().size : main.size();
    }
    if (size == m_frameSize)
        return;
    // Stored before the signal, so a handler that reads frameSize gets the new value.
    m_frameSize = size;
    emit frameSizeChanged();
}

bool ContentViewBridge::cursorShown() const
{
    return attachedModel() && attachedModel()->remoteCursorPosition()
        && attachedModel()->remoteCursorPosition()->visible;
}

QPointF ContentViewBridge::cursorPoint() const
{
    if (!attachedModel() || !attachedModel()->remoteCursorPosition())
        return {};
    const CursorPositionPayload& cursor = *attachedModel()->remoteCursorPosition();
    return attachedModel()->monitors()->mainViewPoint(cursor.monitorIndex, cursor.x, cursor.y);
}

QString ContentViewBridge::cursorName() const
{
    if (!attachedModel() || !attachedModel()->remoteCursorPosition())
        return {};
    return attachedModel()->remoteCursorPosition()->controllerName.trimmed();
}

bool ContentViewBridge::cursorFromClient() const
{
    // Case is ignored, so "Client" counts too; without a cursor record the answer is false.
    return attachedModel() && attachedModel()->remoteCursorPosition()
        && attachedModel()->remoteCursorPosition()->origin.compare(
               QLatin1StringView("client"), Qt::CaseInsensitive)
        == 0;
}

QString ContentViewBridge::format(const QString& key, const QVariantList& arguments) const
{
    return Localization::format(Localization::text(key), arguments);
}

QString ContentViewBridge::localizedIn(const QString& key, const QString& language)
{
    return Localization::text(key, {}, language);
}

QPointF ContentViewBridge::imagePointInArea(QPointF normalised, QSizeF area, QSizeF image)
{
    // The qualifier picks the free function. Unqualified, the name would find this member first
    // and call itself without end.
    return parlor::imagePointInArea(normalised, area, image);
}

QSizeF ContentViewBridge::zoomedContentSize(double zoomPercent, QSizeF image)
{
    return parlor::zoomedContentSize(zoomPercent, image);
}

QString ContentViewBridge::progressCaption(double progress)
{
    return transferPercentCaption(progress);
}
QString ContentViewBridge::signInHintKey(const QString& viewerID, const QString& password, bool busy)
{
    return parlor::signInHintKey(viewerID, password, busy);
}
QString ContentViewBridge::powerTitleKey(const QString& action)
{
    return powerActionTitleKey(action);
}
QString ContentViewBridge::powerMessageKey(const QString& action)
{
    return powerActionMessageKey(action);
}

void ContentViewBridge::forwardRemoteInput(const InputPayload& payload)
{
    if (!attachedModel())
        return;
    // With monitors detached the main view shows only the primary monitor; its events are in
    // that monitor's coordinates and the model moves them into the whole desktop's.
    if (attachedModel()->monitors()->detachedMonitorCount() >= 1) {
        // When no primary monitor is known, the payload falls through to the plain send below, as
        // if nothing were detached.
        if (const auto monitor = attachedModel()->monitors()->primaryMonitor()) {
            attachedModel()->input()->sendMonitorInput(payload, *monitor);
            return;
        }
    }
    attachedModel()->input()->sendInput(payload);
}

void ContentViewBridge::sendPastedFiles(const QList<QUrl>& urls)
{
    if (attachedModel())
        attachedModel()->fileTransfer()->sendPastedFiles(urls);
}

void ContentViewBridge::sendDroppedFiles(const QList<QUrl>& urls, QPointF point)
{
    if (!attachedModel())
        return;
    // The point is a copy owned by this call, so it can be rewritten here before it is sent; with
    // no monitor detached it goes on unchanged.
    if (attachedModel()->monitors()->detachedMonitorCount() >= 1)
        point = desktopPointOfMonitor(point, attachedModel()->monitors()->primaryMonitor(),
            attachedModel()->monitors()->drawingScreenInfo());
    attachedModel()->fileTransfer()->sendDroppedFiles(urls, point.x(), point.y());
}

void ContentViewBridge::beginDrawingStroke(QPointF point)
{
    if (attachedModel())
        attachedModel()->drawing()->beginDrawingStroke(point.x(), point.y());
}

void ContentViewBridge::toggleVoiceCall()
{
    if (attachedModel())
        toggleCall(attachedModel()->voiceCall());
}

void ContentViewBridge::relocalizeStatusText()
{
    if (attachedModel())
        attachedModel()->relocalizeStatusText();
}

} // namespace parlor
