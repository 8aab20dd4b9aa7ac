#pragma once

#include "protocol/InputPayload.h"
#include "ui/ModelAttachment.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace parlor
{

class ViewerModel;

// The main view's hands on the model where QML alone cannot reach it: model values QML cannot
// read (the frame's size, the cursor record, formatted texts), what the input surfaces report
// (routed to the model with the monitor re-mapping of detached windows), and the main view's
// reaction to the chat panel opening. ContentView.qml owns one and gives it the model.
class ContentViewBridge : public ModelAttachment
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameSizeChanged)
    Q_PROPERTY(bool cursorShown READ cursorShown NOTIFY cursorChanged)
    Q_PROPERTY(QPointF cursorPoint READ cursorPoint NOTIFY cursorChanged)
    Q_PROPERTY(QString cursorName READ cursorName NOTIFY cursorChanged)
    Q_PROPERTY(bool cursorFromClient READ cursorFromClient NOTIFY cursorChanged)

public:
    explicit ContentViewBridge(QObject* parent = nullptr);

    ViewerModel* viewerModel() const { return attachedModel(); }

    // Pixel size of the image the main view shows; 0 x 0 without one.
    QSize frameSize() const { return m_frameSize; }

    // The remote cursor: shown while the model has a visible position; its point in normalised
    // coordinates of the main view's image; the controller's name without surrounding white
    // space (empty: the screen shows its generic name); green when it is the remote user's own.
    bool cursorShown() const;
    QPointF cursorPoint() const;
    QString cursorName() const;
    bool cursorFromClient() const;

    Q_INVOKABLE QString format(const QString& key, const QVariantList& arguments) const;
    Q_INVOKABLE static QString localizedIn(const QString& key, const QString& language);
    Q_INVOKABLE static QPointF imagePointInArea(QPointF normalised, QSizeF area, QSizeF image);
    Q_INVOKABLE static QSizeF zoomedContentSize(double zoomPercent, QSizeF image);
    Q_INVOKABLE static QString progressCaption(double progress);
    Q_INVOKABLE static QString signInHintKey(const QString& viewerID, const QString& password, bool busy);
    Q_INVOKABLE static QString powerTitleKey(const QString& action);
    Q_INVOKABLE static QString powerMessageKey(const QString& action);

    // The remote input surface's callbacks.
    Q_INVOKABLE void forwardRemoteInput(const parlor::InputPayload& payload);
    Q_INVOKABLE void sendPastedFiles(const QList<QUrl>& urls);
    Q_INVOKABLE void sendDroppedFiles(const QList<QUrl>& urls, QPointF point);
    // The drawing surface's start of a stroke (points and ends go to the model directly).
    Q_INVOKABLE void beginDrawingStroke(QPointF point);
    // The call button.
    Q_INVOKABLE void toggleVoiceCall();
    // After a language change: the status line, already shown, in the new language.
    Q_INVOKABLE void relocalizeStatusText();

signals:
    void frameSizeChanged();
    void cursorChanged();

protected:
    QList<QMetaObject::Connection> connectModel(ViewerModel& model) override;
    void modelReplaced() override;

private:
    void updateFrameSize();

    QSize m_frameSize { 0, 0 };
};

} // namespace parlor
