#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <map>

namespace parlor
{

// One payload put together from pieces that may arrive in any order, repeated or overlapping.
// It is complete only when every byte of [0, total) was covered by some piece, so a repeated
// piece can never stand in for a missing one. The buffer grows to the furthest byte received
// rather than to `total` at once: a lone frame that claims a large total costs no more memory
// than the caps allow and only as much as its pieces reach.
class PieceAssembly
{
public:
    explicit PieceAssembly(qint64 total)
        : m_total(total)
    {
    }

    qint64 total() const { return m_total; }

    // False (and nothing changes) when the piece reaches past `total`.
    bool add(qint64 offset, QByteArrayView piece);

    bool isComplete() const { return m_covered == m_total; }
    qint64 coveredBytes() const { return m_covered; }
    qint64 heldBytes() const { return m_data.capacity(); }

    // The payload; call once, when complete.
    QByteArray take() { return std::move(m_data); }

private:
    qint64 m_total;
    qint64 m_covered = 0;
    QByteArray m_data;
    std::map<qint64, qint64> m_ranges; // start -> end of the covered ranges, disjoint, not touching
};

} // namespace parlor
