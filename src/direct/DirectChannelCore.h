#pragma once

#include "direct/DirectChannel.h"
#include "direct/PieceAssembly.h"
#include "protocol/ParlorMessage.h"

#include <QList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace parlor
{

class Clock;

// What travels on the direct path's data channels, without the peer connection: framing and
// reassembly, the numbering of control messages, their acknowledgements both ways and the
// check behind the acknowledgement watchdog. Not thread-safe: the transport calls it on its
// queue only.
class DirectChannelCore
{
public:
    enum class Slot { control, pointer, video, file };

    // `log` takes the diagnostic lines (tag "P2P" in the program).
    DirectChannelCore(Clock& clock, std::function<void(const QString&)> log);

    std::function<void(const QByteArray&)> onVideoPacket;
    std::function<void(const ParlorMessage&)> onControlMessage;

    // Puts the channel into the slot of its label (dropping the one there); false and no slot
    // for an unknown label.
    bool attach(std::shared_ptr<DirectChannel> channel);
    DirectChannel* channel(Slot slot) const;
    const std::shared_ptr<DirectChannel>& holder(Slot slot) const;
    bool isCurrent(const DirectChannel* channel) const;
    static std::optional<Slot> slotFor(const QString& label);

    // Numbers, frames and sends one control message as one frame; false unless `connected`, the
    // control channel is open and took the frame. A frame above what a channel carries is not
    // sent (the caller falls back to the relay).
    bool sendControl(ParlorMessage message, bool connected);
    // Frames one file message in pieces of at most 49,152 bytes; true when every piece went.
    bool sendFile(const ParlorMessage& message, bool connected);
    // One message as the channel delivered it.
    void receive(const QString& label, QByteArrayView bytes, bool binary);

    // The watchdog's check: when the oldest unacknowledged number is 4 s old or more, logs them,
    // forgets them and returns true (the caller closes the path).
    bool checkAcknowledgements();
    bool hasPendingAcknowledgements() const { return !m_pendingSentAt.empty(); }

    // Bytes held for payloads still being put together: the message in progress on each channel
    // and the unfinished video packets. At most 3 x 32 MiB + 4 x 16 MiB.
    qint64 heldBytes() const;

    // Forgets channels, reassembly and pending numbers; numbers and frame ids keep rising.
    void reset();

    static constexpr double acknowledgementTimeout = 4.0;

private:
    struct MessageSlot {
        std::uint32_t id = 0;
        std::optional<PieceAssembly> assembly;
    };

    std::uint32_t nextFrameId();
    bool sendPieces(DirectChannel& channel, std::uint32_t id, const QByteArray& payload);
    void assembleMessage(Slot slot, QByteArrayView bytes);
    void assembleVideo(QByteArrayView bytes);
    void pruneVideo(std::uint32_t newest);
    void decodeMessage(Slot slot, QByteArrayView bytes);
    bool consumeAcknowledgement(Slot slot, const ParlorMessage& message);
    void acknowledge(Slot slot, qint64 sequence);

    Clock& m_clock;
    std::function<void(const QString&)> m_log;
    std::shared_ptr<DirectChannel> m_channels[4];

    qint64 m_nextControlSequence = 0;
    std::uint32_t m_nextBinaryId = 0;
    std::map<qint64, double> m_pendingSentAt;

    MessageSlot m_messages[4]; // control, pointer and file used
    std::map<std::uint32_t, PieceAssembly> m_videoAssemblies;
    std::optional<std::uint32_t> m_lastCompletedVideoId; // none until one completes after a reset
    bool m_firstControlChunkLogged = false;
    int m_receivedAudioCount = 0;
};

} // namespace parlor
