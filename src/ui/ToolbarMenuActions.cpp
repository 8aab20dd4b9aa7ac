#include "ui/ToolbarMenuActions.h"

#include "model/ClipboardController.h"
#include "model/DrawingController.h"
#include "model/ViewerModel.h"

#include <cmath>

namespace parlor
{

namespace
{

constexpr qint64 leftWindowsKey = 91;
constexpr qint64 letterR = 82;

InputPayload keyEvent(const char* type, qint64 code)
{
    InputPayload event;
    event.eventType = QString::fromLatin1(type);
    event.keyCode = code;
    return event;
}

} // namespace

ToolbarMenuActions::ToolbarMenuActions(QObject* parent)
    : QObject(parent)
{
}

QObject* ToolbarMenuActions::model() const
{
    return m_model.data();
}

void ToolbarMenuActions::setModel(QObject* object)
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
            connect(m_model->clipboard(), &ClipboardController::bidirectionalClipboardEnabledChanged, this,
                &ToolbarMenuActions::clipboardChanged),
            connect(m_model->drawing(), &DrawingController::drawingToolChanged, this,
                &ToolbarMenuActions::drawingChanged),
            connect(m_model, &ViewerModel::drawingScreenInfoChanged, this,
                &ToolbarMenuActions::monitorCountChanged),
        };
    }
    emit modelChanged();
    emit clipboardChanged();
    emit drawingChanged();
    emit monitorCountChanged();
}

bool ToolbarMenuActions::bidirectionalClipboardEnabled() const
{
    return m_model && m_model->clipboard()->bidirectionalClipboardEnabled();
}

QString ToolbarMenuActions::drawingTool() const
{
    return m_model ? m_model->drawing()->drawingTool() : QString();
}

double ToolbarMenuActions::drawingThickness() const
{
    return m_model ? m_model->drawing()->drawingThickness() : 0.0;
}

int ToolbarMenuActions::monitorCount() const
{
    if (!m_model || !m_model->drawingScreenInfo())
        return 0;
    return static_cast<int>(m_model->drawingScreenInfo()->monitors.size());
}

QList<InputPayload> ToolbarMenuActions::windowsKeyEvents()
{
    return { keyEvent("key_down", leftWindowsKey), keyEvent("key_up", leftWindowsKey) };
}

QList<InputPayload> ToolbarMenuActions::windowsRunEvents()
{
    return { keyEvent("key_down", leftWindowsKey), keyEvent("key_down", letterR), keyEvent("key_up", letterR),
        keyEvent("key_up", leftWindowsKey) };
}

void ToolbarMenuActions::send(const QList<InputPayload>& events)
{
    if (!m_model)
        return;
    for (const auto& event : events)
        m_model->sendInput(event);
}

void ToolbarMenuActions::sendWindowsKey()
{
    send(windowsKeyEvents());
}

void ToolbarMenuActions::sendWindowsRun()
{
    send(windowsRunEvents());
}

void ToolbarMenuActions::toggleBidirectionalClipboard()
{
    if (m_model)
        m_model->clipboard()->setBidirectionalClipboardEnabled(
            !m_model->clipboard()->bidirectionalClipboardEnabled());
}

void ToolbarMenuActions::chooseDrawingTool(const QString& tool)
{
    if (m_model)
        m_model->drawing()->chooseDrawingTool(tool);
}

void ToolbarMenuActions::setDrawingThickness(double thickness)
{
    // The controller keeps the thickness unobserved; this is its only writer on screen, so the
    // check marks learn of a change here.
    if (!m_model)
        return;
    const auto value = static_cast<float>(thickness);
    if (m_model->drawing()->drawingThickness() == value)
        return;
    m_model->drawing()->setDrawingThickness(value);
    emit drawingChanged();
}

void ToolbarMenuActions::sendDrawingCommand(const QString& action)
{
    if (m_model && m_model->isSupportActive())
        m_model->drawing()->sendDrawingAction(action, QString(), 0, 0, 0);
}

void ToolbarMenuActions::stopDrawing()
{
    if (m_model)
        m_model->drawing()->stopDrawing();
}

} // namespace parlor
