#include "model/RemoteFileOrder.h"

#include <algorithm>

namespace parlor
{

namespace
{

// Compares names as a file manager orders them: letters without regard to case, and runs of
// digits by their value ("file2" before "file10"). Equal runs of different length ("07", "7")
// compare as equal here; the stable sort then keeps their order.
int compareNames(const QString& a, const QString& b)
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
        const QString ca = QString(a.at(i)).toCaseFolded();
        const QString cb = QString(b.at(j)).toCaseFolded();
        if (ca != cb)
            return ca.localeAwareCompare(cb) < 0 ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace

QList<RemoteFileEntryPayload> sortedRemoteEntries(QList<RemoteFileEntryPayload> entries)
{
    std::stable_sort(
        entries.begin(), entries.end(), [](const RemoteFileEntryPayload& a, const RemoteFileEntryPayload& b) {
            if (a.isDirectory != b.isDirectory)
                return a.isDirectory;
            return compareNames(a.name, b.name) < 0;
        });
    return entries;
}

} // namespace parlor
