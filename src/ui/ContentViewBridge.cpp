#include "ui/ContentViewBridge.h"

#include "audio/VoiceCallController.h"
#include "model/Localization.h"
#include "model/ViewerModel.h"
#include "ui/ImageGeometry.h"
#include "ui/ScreenRules.h"

#include <optional>

namespace parlor
{

namespace
{

void toggleCall(VoiceCallController& call)
{
    if (call.state() == QLatin1StringView("active"))
        call.confirmEndCall();
    else
        call.startCall();
}

} // namespace

ContentViewBridge::ContentViewBridge(QObject* parent)
    : QObject(parent)
{
}

QObject* ContentViewBridge::model() const
{
    return m_model.data();
}

ViewerModel* ContentViewBridge::viewerModel() const
{
    return m_model.data();
}

void ContentViewBridge::setModel(QObject* object)
{
    auto* model = qobject_cast<ViewerModel*>(object);
    if (model == m_model)
        return;
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_model = model;
    if (m_model) {
        m_connections = {
            connect(m_model, &ViewerModel::mainRemoteFrameChanged, this, &ContentViewBridge::updateFrameSize),
            connect(
                m_model, &ViewerModel::remoteCursorPositionChanged, this, &ContentViewBridge::cursorChanged),
            connect(m_model, &ViewerModel::drawingScreenInfoChanged, this, &ContentViewBridge::cursorChanged),
            connect(
                m_model, &ViewerModel::detachedMonitorCountChanged, this, &ContentViewBridge::cursorChanged),
        };
    }
    updateFrameSize();
    emit modelChanged();
    emit cursorChanged();
}

void ContentViewBridge::updateFrameSize()
{
    const QSize size = m_model ? m_model->mainRemoteFrame().size() : QSize(0, 0);
    if (size == m_frameSize)
        return;
    m_frameSize = size;
    emit frameSizeChanged();
}

bool ContentViewBridge::cursorShown() const
{
    return m_model && m_model->remoteCursorPosition() && m_model->remoteCursorPosition()->visible;
}

QPointF ContentViewBridge::cursorPoint() const
{
    if (!m_model || !m_model->remoteCursorPosition())
        return {};
    const CursorPositionPayload& cursor = *m_model->remoteCursorPosition();
    return m_model->mainViewPoint(cursor.monitorIndex, cursor.x, cursor.y);
}

QString ContentViewBridge::cursorName() const
{
    if (!m_model || !m_model->remoteCursorPosition())
        return {};
    return m_model->remoteCursorPosition()->controllerName.trimmed();
}

bool ContentViewBridge::cursorFromClient() const
{
    return m_model && m_model->remoteCursorPosition()
        && m_model->remoteCursorPosition()->origin.compare(QLatin1StringView("client"), Qt::CaseInsensitive)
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
    if (!m_model)
        return;
    // With monitors detached the main view shows only the primary monitor; its events are in
    // that monitor's coordinates and the model moves them into the whole desktop's.
    if (m_model->detachedMonitorCount() >= 1) {
        if (const auto monitor = m_model->primaryMonitor()) {
            m_model->sendMonitorInput(payload, *monitor);
            return;
        }
    }
    m_model->sendInput(payload);
}

void ContentViewBridge::sendPastedFiles(const QList<QUrl>& urls)
{
    if (m_model)
        m_model->sendPastedFiles(urls);
}

void ContentViewBridge::sendDroppedFiles(const QList<QUrl>& urls, QPointF point)
{
    if (!m_model)
        return;
    if (m_model->detachedMonitorCount() >= 1)
        point = desktopPointOfMonitor(point, m_model->primaryMonitor(), m_model->drawingScreenInfo());
    m_model->sendDroppedFiles(urls, point.x(), point.y());
}

void ContentViewBridge::beginDrawingStroke(QPointF point)
{
    if (m_model)
        m_model->drawing()->beginDrawingStroke(point.x(), point.y());
}

void ContentViewBridge::toggleVoiceCall()
{
    if (m_model)
        toggleCall(m_model->voiceCall());
}

void ContentViewBridge::relocalizeStatusText()
{
    if (m_model)
        m_model->relocalizeStatusText();
}

} // namespace parlor
