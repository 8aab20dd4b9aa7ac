/*
 * Judges and remembers counters in two steps: accepts only looks, and record writes. Each sender
 * has a hash from stream to counter and a list of the same streams in order of use. Every entry
 * keeps an iterator to its own list node, so hash and list must change together.
 */
#include "protocol/e2ee/ReplayRecord.h"

#include <algorithm>

namespace parlor
{

bool ReplayRecord::accepts(const QString& senderId, const QString& stream, qint64 counter) const
{
    const auto sender = m_senders.constFind(senderId);
    if (sender == m_senders.cend())
        return takesNewSender(senderId);
    const auto entry = sender->streams.constFind(stream);
    // With a floor of 7, a stream not held is refused at counter 7 and accepted at 8.
    if (entry == sender->streams.cend())
        return counter > sender->floor;
    return counter > entry->counter;
}

void ReplayRecord::record(const QString& senderId, const QString& stream, qint64 counter)
{
    // Tested again here because operator[] below would create any missing sender, past the limit
    // too.
    if (!m_senders.contains(senderId) && !takesNewSender(senderId))
        return;
    Sender& sender = m_senders[senderId];
    const auto existing = sender.streams.find(stream);
    if (existing != sender.streams.end()) {
        existing->counter = counter;
        // Splicing moves the node without invalidating its iterator, so useOrderPosition stays
        // right.
        sender.useOrder.splice(sender.useOrder.end(), sender.useOrder, existing->useOrderPosition);
        return;
    }
    sender.useOrder.push_back(stream);
    sender.streams.insert(stream, Entry { counter, std::prev(sender.useOrder.end()) });
    if (sender.streams.size() > maximumStreamsPerSender) {
        const auto oldest = sender.streams.find(sender.useOrder.front());
        // The floor never falls: at floor 9, dropping a stream whose counter is 5 leaves it at 9.
        sender.floor = std::max(sender.floor, oldest->counter);
        sender.streams.erase(oldest);
        sender.useOrder.pop_front();
    }
}

std::optional<qint64> ReplayRecord::lastAccepted(const QString& senderId, const QString& stream) const
{
    const auto sender = m_senders.constFind(senderId);
    if (sender == m_senders.cend())
        return std::nullopt;
    const auto entry = sender->streams.constFind(stream);
    if (entry == sender->streams.cend())
        return std::nullopt;
    return entry->counter;
}

qsizetype ReplayRecord::streamCount(const QString& senderId) const
{
    const auto sender = m_senders.constFind(senderId);
    return sender == m_senders.cend() ? 0 : sender->streams.size();
}

qint64 ReplayRecord::floor(const QString& senderId) const
{
    const auto sender = m_senders.constFind(senderId);
    return sender == m_senders.cend() ? 0 : sender->floor;
}

} // namespace parlor
