#pragma once

#include <QSet>
#include <QString>

#include <deque>

namespace parlor
{

// Ids remembered to recognise a repeat, at most `capacity` of them: once full, each new id
// makes the oldest one forgotten. Lookups and inserts take constant time whatever the far side
// sent before.
class BoundedIdSet
{
public:
    explicit BoundedIdSet(qsizetype capacity)
        : m_capacity(capacity)
    {
    }

    bool contains(const QString& id) const { return m_ids.contains(id); }

    // True when the id was new (and is now remembered).
    bool insert(const QString& id)
    {
        if (m_ids.contains(id))
            return false;
        if (qsizetype(m_order.size()) >= m_capacity) {
            m_ids.remove(m_order.front());
            m_order.pop_front();
        }
        m_ids.insert(id);
        m_order.push_back(id);
        return true;
    }

    const QSet<QString>& ids() const { return m_ids; }
    qsizetype size() const { return m_ids.size(); }
    qsizetype capacity() const { return m_capacity; }

    void clear()
    {
        m_ids.clear();
        m_order.clear();
    }

private:
    qsizetype m_capacity;
    QSet<QString> m_ids;
    // Oldest first.
    std::deque<QString> m_order;
};

} // namespace parlor
