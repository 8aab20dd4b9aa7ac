#pragma once

#include <QHash>
#include <QString>

#include <list>
#include <optional>

namespace parlor
{

// The last counter accepted per sender and stream: a counter is accepted only when it is above the
// last one accepted for the same stream. Encrypted video uses its header text as the stream, so
// every frame opens a stream of its own; to keep the record from growing with the session, each
// sender keeps only its most recently used streams. The largest counter among the streams it let
// go becomes that sender's floor, which a stream it no longer holds must exceed: a frame older
// than everything kept is refused as a replay, never accepted because it was forgotten.
class ReplayRecord
{
public:
    // Far more frames than can be in flight at once (about 17 s of 60 fps video), so a frame that
    // arrives late or out of order is still judged by its own entry, exactly as without a bound.
    static constexpr qsizetype maximumStreamsPerSender = 1024;
    // Who seals traffic in one session: the agent, its video and the session's other viewers,
    // each under the id of its own handshake (hexadecimal, or "client" for video). The agent holds
    // the key and may write any sender id; one it has not used before is refused once this many
    // are kept, rather than another forgotten (which would let that one's old traffic be replayed),
    // and so is an id longer than any handshake's.
    static constexpr qsizetype maximumSenders = 64;
    static constexpr qsizetype maximumSenderIdLength = 128;

    bool accepts(const QString& senderId, const QString& stream, qint64 counter) const;

    // Call only after `accepts` gave true and the traffic authenticated; a sender `accepts`
    // refuses is not recorded.
    void record(const QString& senderId, const QString& stream, qint64 counter);

    void clear() { m_senders.clear(); }
    bool isEmpty() const { return m_senders.isEmpty(); }

    // The last counter accepted on the stream, while the stream is still kept.
    std::optional<qint64> lastAccepted(const QString& senderId, const QString& stream) const;
    qsizetype streamCount(const QString& senderId) const;
    qsizetype senderCount() const { return m_senders.size(); }
    qint64 floor(const QString& senderId) const;

private:
    bool takesNewSender(const QString& senderId) const
    {
        return m_senders.size() < maximumSenders && senderId.size() <= maximumSenderIdLength;
    }

    struct Entry {
        qint64 counter = 0;
        std::list<QString>::iterator useOrderPosition;
    };
    struct Sender {
        QHash<QString, Entry> streams;
        std::list<QString> useOrder; // least recently used first
        qint64 floor = 0; // counters start at 1, so 0 refuses nothing
    };

    QHash<QString, Sender> m_senders;
};

} // namespace parlor
