#pragma once

#include <QHash>
#include <QObject>
#include <QPair>
#include <QStringList>

namespace parlor::test
{

// Records the names of an object's properties in the order their change signals fire, so that
// a test can check the order of a sequence of changes and count notifications. The state of the
// object's controllers (its constant QObject properties) counts as the object's own.
class ChangeRecorder final : public QObject
{
    Q_OBJECT

public:
    explicit ChangeRecorder(QObject& object);

    const QStringList& changes() const { return m_changes; }
    int count(const QString& property) const { return int(m_changes.count(property)); }
    // The position of the first change of `property`, -1 when it never changed.
    int firstIndex(const QString& property) const { return int(m_changes.indexOf(property)); }
    int lastIndex(const QString& property) const { return int(m_changes.lastIndexOf(property)); }
    void clear() { m_changes.clear(); }

private Q_SLOTS:
    void record();

private:
    void watch(QObject& object);

    QMultiHash<QPair<QObject*, int>, QString> m_names;
    QStringList m_changes;
};

} // namespace parlor::test
