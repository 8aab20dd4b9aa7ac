#include "ChangeRecorder.h"

#include <QMetaMethod>
#include <QMetaProperty>

namespace parlor::test
{

ChangeRecorder::ChangeRecorder(QObject& object)
{
    watch(object);
}

void ChangeRecorder::watch(QObject& object)
{
    const QMetaObject* meta = object.metaObject();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("record()"));
    QSet<int> connected;
    const auto listen = [&](int signalIndex, const QString& name) {
        m_names.insert({ &object, signalIndex }, name);
        if (!connected.contains(signalIndex)) {
            connected.insert(signalIndex);
            connect(&object, meta->method(signalIndex), this, slot);
        }
    };
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // A controller of the model: its changes count as the model's.
        if (property.isConstant() && property.metaType().flags().testFlag(QMetaType::PointerToQObject)) {
            if (QObject* part = property.read(&object).value<QObject*>())
                watch(*part);
            continue;
        }
        if (property.hasNotifySignal())
            listen(property.notifySignalIndex(), QString::fromLatin1(property.name()));
    }
    // State that is no QML property: the signal "<name>Changed" stands for it.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QByteArray name = method.name();
        if (method.methodType() != QMetaMethod::Signal || method.parameterCount() != 0
            || !name.endsWith("Changed"))
            continue;
        // Also when a QML property of another name shares the signal.
        const QString state = QString::fromLatin1(name.chopped(7));
        if (!m_names.contains({ &object, i }, state))
            listen(i, state);
    }
}

void ChangeRecorder::record()
{
    const QList<QString> names = m_names.values({ sender(), senderSignalIndex() });
    // values() lists the newest insertion first; the property declared first comes first here.
    for (auto it = names.crbegin(); it != names.crend(); ++it)
        m_changes.append(*it);
}

} // namespace parlor::test
