/*
 * Connects the toolbar's popovers to the attached model's controllers. Reads go straight to the
 * controllers and fall back to a neutral value without a model, so no copy here can go stale.
 * Controller signals are passed on as this class's own, which tells QML to read again. Shortcuts
 * are built as lists of key events and sent one by one.
 */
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
    : ModelAttachment(parent)
{
}

// Tool and thickness share `drawingChanged`, so a change of either makes QML read both again.
QList<QMetaObject::Connection> ToolbarMenuActions::connectModel(ViewerModel& model)
{
    return {
        connect(model.clipboard(), &ClipboardController::bidirectionalClipboardEnabledChanged, this,
            &ToolbarMenuActions::clipboardChanged),
        connect(model.drawing(), &DrawingController::drawingToolChanged, this,
            &ToolbarMenuActions::drawingChanged),
        connect(model.drawing(), &DrawingController::drawingThicknessChanged, this,
            &ToolbarMenuActions::drawingChanged),
        connect(model.monitors(), &MonitorsController::drawingScreenInfoChanged, this,
            &ToolbarMenuActions::monitorCountChanged),
    };
}

// A different model can differ in each of these values without its controllers signalling
// anything, so all three signals go out here.
void ToolbarMenuActions::modelReplaced()
{
    emit clipboardChanged();
    emit drawingChanged();
    emit monitorCountChanged();
}

bool ToolbarMenuActions::bidirectionalClipboardEnabled() const
{
    return attachedModel() && attachedModel()->clipboard()->bidirectionalClipboardEnabled();
}

QString ToolbarMenuActions::drawingTool() const
{
    return attachedModel() ? attachedModel()->drawing()->drawingTool() : QString();
}

double ToolbarMenuActions::drawingThickness() const
{
    return attachedModel() ? attachedModel()->drawing()->drawingThickness() : 0.0;
}

int ToolbarMenuActions::monitorCount() const
{
    // No model and no screen layout yet both count as 0 monitors.
    if (!attachedModel() || !attachedModel()->monitors()->drawingScreenInfo())
        return 0;
    return static_cast<int>(attachedModel()->monitors()->drawingScreenInfo()->monitors.size());
}

QList<InputPayload> ToolbarMenuActions::windowsKeyEvents()
{
    return { keyEvent("key_down", leftWindowsKey), keyEvent("key_up", leftWindowsKey) };
}

QList<InputPayload> ToolbarMenuActions::windowsRunEvents()
{
    // R goes down and up while the Windows key is still held. Releasing the Windows key before R
    // goes down would make two separate key presses instead of a chord.
    return { keyEvent("key_down", leftWindowsKey), keyEvent("key_down", letterR), keyEvent("key_up", letterR),
        keyEvent("key_up", leftWindowsKey) };
}

void ToolbarMenuActions::send(const QList<InputPayload>& events)
{
    if (!attachedModel())
        return;
    for (const auto& event : events)
        attachedModel()->input()->sendInput(event);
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
    // Nothing is set here but the controller's value; the property's notification comes back
    // through the connection made in `connectModel()`.
    if (attachedModel())
        attachedModel()->clipboard()->setBidirectionalClipboardEnabled(
            !attachedModel()->clipboard()->bidirectionalClipboardEnabled());
}

void ToolbarMenuActions::chooseDrawingTool(const QString& tool)
{
    if (attachedModel())
        attachedModel()->drawing()->chooseDrawingTool(tool);
}

void ToolbarMenuActions::setDrawingThickness(double thickness)
{
    // QML's double is narrowed to float, so 0.1 is passed on as about 0.1000000015.
    if (attachedModel())
        attachedModel()->drawing()->setDrawingThickness(static_cast<float>(thickness));
}

void ToolbarMenuActions::sendDrawingCommand(const QString& action)
{
    // Only the commands need an active support session; choosing a tool, setting the thickness and
    // stopping need just a model.
    if (attachedModel() && attachedModel()->session()->isSupportActive())
        attachedModel()->drawing()->sendDrawingAction(action, QString(), 0, 0, 0);
}

void ToolbarMenuActions::stopDrawing()
{
    if (attachedModel())
        attachedModel()->drawing()->stopDrawing();
}

} // namespace parlor
