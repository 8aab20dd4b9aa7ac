#include "ChangeRecorder.h"

#include <QMetaProperty>

namespace parlor::test
{

ChangeRecorder::ChangeRecorder(QObject& object)
{
    const QMetaObject* meta = object.metaObject();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("record()"));
    QSet<int> connected;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.hasNotifySignal())
            continue;
        m_propertiesBySignal.insert(property.notifySignalIndex(), QString::fromLatin1(property.name()));
        if (!connected.contains(property.notifySignalIndex())) {
            connected.insert(property.notifySignalIndex());
            connect(&object, property.notifySignal(), this, slot);
        }
    }
}

void ChangeRecorder::record()
{
    const QList<QString> names = m_propertiesBySignal.values(senderSignalIndex());
    // values() lists the newest insertion first; the property declared first comes first here.
    for (auto it = names.crbegin(); it != names.crend(); ++it)
        m_changes.append(*it);
}

} // namespace parlor::test
