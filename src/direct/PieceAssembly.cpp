/*
 * Copies each piece to its offset in one growing buffer and keeps the covered bytes as merged
 * ranges, so completeness comes down to a single count.
 */
#include "direct/PieceAssembly.h"

#include <cstring>

namespace parlor
{

bool PieceAssembly::add(qint64 offset, QByteArrayView piece)
{
    const qint64 end = offset + piece.size();
    if (offset < 0 || end > m_total)
        return false;
    if (piece.isEmpty())
        return true;
    if (end > m_data.size()) {
        // Growing by at least half again keeps in-order arrival linear.
        m_data.reserve(qMin(m_total, qMax(end, qint64(m_data.size()) * 3 / 2)));
        m_data.resize(end);
    }
    std::memcpy(m_data.data() + offset, piece.data(), piece.size());

    // Merge [offset, end) into the covered ranges.
    qint64 start = offset;
    qint64 stop = end;
    auto it = m_ranges.upper_bound(start);
    // The range before the piece may overlap or touch it. With [0, 4) and [6, 8) held, a piece [4,
    // 6) absorbs both: m_covered drops from 6 to 0, then rises to 8.
    if (it != m_ranges.begin()) {
        auto before = std::prev(it);
        if (before->second >= start)
            it = before;
    }
    while (it != m_ranges.end() && it->first <= stop) {
        start = qMin(start, it->first);
        stop = qMax(stop, it->second);
        m_covered -= it->second - it->first;
        it = m_ranges.erase(it);
    }
    m_ranges.emplace(start, stop);
    m_covered += stop - start;
    return true;
}

} // namespace parlor
