#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace parlor
{

class ViewerModel;

// A QML helper that ContentView.qml gives the model: it follows the model's signals it needs
// while the model is set, and lets go of them when another one (or none) takes its place.
class ModelAttachment : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)

public:
    using QObject::QObject;

    QObject* model() const;
    void setModel(QObject* model);

signals:
    void modelChanged();

protected:
    ViewerModel* attachedModel() const;
    // The connections to keep while `model` is the one.
    virtual QList<QMetaObject::Connection> connectModel(ViewerModel& model) = 0;
    // After every change of model (also to none), before modelChanged.
    virtual void modelReplaced() { }

private:
    QPointer<QObject> m_model; // a ViewerModel; QPointer needs no complete type this way
    QList<QMetaObject::Connection> m_connections;
};

} // namespace parlor
