#include "model/RemoteFileOrder.h"

#include <QHash>

#include <algorithm>
#include <numeric>
#include <vector>

namespace parlor
{

namespace
{

// Orders names as a file manager does: letters without regard to case, and runs of digits by
// their value ("file2" before "file10"). Equal runs of different length ("07", "7") compare as
// equal here; the stable sort then keeps their order.
//
// Each name is read once into the classes of its units (units that fold to the same text share
// one), and two different classes are compared by the locale once per sort: a listing of a
// hundred thousand names is compared without a string made or a locale asked per character.
class NameOrder
{
public:
    // The classes of the units of `name`, one per unit.
    QList<quint16> classesOf(const QString& name)
    {
        QList<quint16> classes;
        classes.reserve(name.size());
        for (const QChar unit : name)
            classes.append(classOf(unit));
        return classes;
    }

    int compare(
        const QString& a, const QList<quint16>& classesA, const QString& b, const QList<quint16>& classesB)
    {
        qsizetype i = 0;
        qsizetype j = 0;
        while (i < a.size() && j < b.size()) {
            if (a.at(i).isDigit() && b.at(j).isDigit()) {
                qsizetype endA = i;
                qsizetype endB = j;
                while (endA < a.size() && a.at(endA).isDigit())
                    ++endA;
                while (endB < b.size() && b.at(endB).isDigit())
                    ++endB;
                // Leading zeros do not change a value; after them the longer run is the larger.
                qsizetype startA = i;
                qsizetype startB = j;
                while (startA + 1 < endA && a.at(startA).digitValue() == 0)
                    ++startA;
                while (startB + 1 < endB && b.at(startB).digitValue() == 0)
                    ++startB;
                if (endA - startA != endB - startB)
                    return endA - startA < endB - startB ? -1 : 1;
                for (qsizetype k = 0; k < endA - startA; ++k) {
                    const int da = a.at(startA + k).digitValue();
                    const int db = b.at(startB + k).digitValue();
                    if (da != db)
                        return da < db ? -1 : 1;
                }
                i = endA;
                j = endB;
                continue;
            }
            const quint16 ca = classesA.at(i);
            const quint16 cb = classesB.at(j);
            if (ca != cb)
                return compareClasses(ca, cb);
            ++i;
            ++j;
        }
        if (i < a.size())
            return 1;
        if (j < b.size())
            return -1;
        return 0;
    }

private:
    quint16 classOf(QChar unit)
    {
        qint32& known = m_unitClasses[unit.unicode()];
        if (known >= 0)
            return quint16(known);
        const QString folded = QString(unit).toCaseFolded();
        auto found = m_classes.constFind(folded);
        // At most one class per unit value: every class number fits in 16 bits.
        if (found == m_classes.cend()) {
            found = m_classes.insert(folded, quint16(m_folded.size()));
            m_folded.append(folded);
        }
        known = *found;
        return *found;
    }

    int compareClasses(quint16 a, quint16 b)
    {
        const quint32 key = (quint32(a) << 16) | b;
        const auto found = m_order.constFind(key);
        if (found != m_order.cend())
            return *found;
        const int order = m_folded.at(a).localeAwareCompare(m_folded.at(b)) < 0 ? -1 : 1;
        m_order.insert(key, order);
        return order;
    }

    // Each unit value's class, -1 until it is met.
    std::vector<qint32> m_unitClasses = std::vector<qint32>(0x10000, -1);
    QHash<QString, quint16> m_classes;
    QList<QString> m_folded;
    QHash<quint32, int> m_order;
};

} // namespace

QList<RemoteFileEntryPayload> sortedRemoteEntries(QList<RemoteFileEntryPayload> entries)
{
    NameOrder order;
    std::vector<QList<quint16>> classes;
    classes.reserve(size_t(entries.size()));
    for (const RemoteFileEntryPayload& entry : std::as_const(entries))
        classes.push_back(order.classesOf(entry.name));
    std::vector<qsizetype> rows(size_t(entries.size()));
    std::iota(rows.begin(), rows.end(), qsizetype(0));
    std::stable_sort(rows.begin(), rows.end(), [&](qsizetype a, qsizetype b) {
        const RemoteFileEntryPayload& first = entries.at(a);
        const RemoteFileEntryPayload& second = entries.at(b);
        if (first.isDirectory != second.isDirectory)
            return first.isDirectory;
        return order.compare(first.name, classes[size_t(a)], second.name, classes[size_t(b)]) < 0;
    });
    QList<RemoteFileEntryPayload> sorted;
    sorted.reserve(entries.size());
    for (const qsizetype row : rows)
        sorted.append(std::move(entries[row]));
    return sorted;
}

} // namespace parlor
