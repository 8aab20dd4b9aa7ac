#pragma once

#include "protocol/InputPayload.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "ui/ModelAttachment.h"

namespace parlor
{

class ViewerModel;

// What the toolbar's popovers need of the model beyond its QML surface: the synthetic Windows
// shortcuts, the clipboard switch, and the drawing tool, thickness and commands. ContentView.qml
// owns one and gives it the model.
class ToolbarMenuActions : public ModelAttachment
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool bidirectionalClipboardEnabled READ bidirectionalClipboardEnabled NOTIFY clipboardChanged)
    Q_PROPERTY(QString drawingTool READ drawingTool NOTIFY drawingChanged)
    Q_PROPERTY(double drawingThickness READ drawingThickness NOTIFY drawingChanged)
    Q_PROPERTY(int monitorCount READ monitorCount NOTIFY monitorCountChanged)

public:
    explicit ToolbarMenuActions(QObject* parent = nullptr);

    bool bidirectionalClipboardEnabled() const;
    QString drawingTool() const;
    double drawingThickness() const;
    // Monitors of the remote screen's layout; 0 before it arrives.
    int monitorCount() const;

    // The key events of a shortcut, in the order they go out: the left Windows key alone, or
    // Windows+R. Each key is a down and an up; no modifier flag is set, not even for the
    // Windows key, because the remote side presses what the codes say.
    static QList<InputPayload> windowsKeyEvents();
    static QList<InputPayload> windowsRunEvents();

    Q_INVOKABLE void sendWindowsKey();
    Q_INVOKABLE void sendWindowsRun();
    Q_INVOKABLE void toggleBidirectionalClipboard();
    Q_INVOKABLE void chooseDrawingTool(const QString& tool);
    Q_INVOKABLE void setDrawingThickness(double thickness);
    // "undo_mine", "clear_mine" or "clear_all"; nothing outside an active support session.
    Q_INVOKABLE void sendDrawingCommand(const QString& action);
    Q_INVOKABLE void stopDrawing();

signals:
    void clipboardChanged();
    void drawingChanged();
    void monitorCountChanged();

protected:
    QList<QMetaObject::Connection> connectModel(ViewerModel& model) override;
    void modelReplaced() override;

private:
    void send(const QList<InputPayload>& events);
};

} // namespace parlor
