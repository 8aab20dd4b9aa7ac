/*
 * Carries ParlorMessages and video packets over four labelled data channels. Outgoing messages are
 * encoded to JSON and framed, whole by sendControl or in pieces by sendFile. Incoming binary data
 * goes from receive through assembleMessage or assembleVideo until a payload is complete, then on
 * to onControlMessage or onVideoPacket. decodeMessage answers each numbered message with an
 * acknowledgement, while acknowledgements from the far side clear entries in m_pendingSentAt, the
 * map that checkAcknowledgements tests for age.
 */
#include "direct/DirectChannelCore.h"

#include "core/Clock.h"
#include "direct/DirectFrame.h"
#include "protocol/InputPayload.h"
#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace parlor
{

namespace
{
constexpr QLatin1StringView acknowledgementType { "__p2p_control_ack" };
constexpr int maximumUnfinishedVideo = 4;

// The enum's order is the index into m_channels and m_messages, which have four entries each; a
// new slot needs both arrays enlarged.
int index(DirectChannelCore::Slot slot)
{
    return int(slot);
}

// sendControl assigns these no sequence number, so losing one does not start the timeout that
// closes the path.
bool isUnnumbered(const ParlorMessage& message)
{
    return message.type == MessageType::videoStats
        || (message.input && message.input->eventType == InputEventType::mouseMove);
}

// Keeps the per-message log lines of sendFile and decodeMessage from being written for every chunk
// of a transfer.
bool isFileBookkeeping(const QString& type)
{
    return type == MessageType::fileTransferChunk || type == MessageType::fileTransferAck;
}

// A decimal Int64 with an optional sign and nothing else. Anchored at the very end: "$" would
// let a final line break through, and toLongLong skips it.
std::optional<qint64> acknowledgedNumber(const std::optional<QString>& text)
{
    static const QRegularExpression decimal(
        QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    if (!text || !decimal.match(*text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 number = text->toLongLong(&ok);
    // The pattern admits any number of digits, so a value beyond qint64, such as
    // 9223372036854775808, is turned away here.
    if (!ok)
        return std::nullopt;
    return number;
}
} // namespace

DirectChannel::~DirectChannel() = default;

DirectChannelCore::DirectChannelCore(Clock& clock, std::function<void(const QString&)> log)
    : m_clock(clock)
    , m_log(std::move(log))
{
}

std::optional<DirectChannelCore::Slot> DirectChannelCore::slotFor(const QString& label)
{
    if (label == DirectChannelLabel::control)
        return Slot::control;
    if (label == DirectChannelLabel::pointer)
        return Slot::pointer;
    if (label == DirectChannelLabel::video)
        return Slot::video;
    if (label == DirectChannelLabel::file)
        return Slot::file;
    return std::nullopt;
}

bool DirectChannelCore::attach(std::shared_ptr<DirectChannel> channel)
{
    const auto slot = slotFor(channel->label());
    if (!slot)
        return false;
    // Only the channel is replaced: a half-assembled message in this slot and the pending numbers
    // stay until reset.
    m_channels[index(*slot)] = std::move(channel);
    return true;
}

DirectChannel* DirectChannelCore::channel(Slot slot) const
{
    return m_channels[index(slot)].get();
}

const std::shared_ptr<DirectChannel>& DirectChannelCore::holder(Slot slot) const
{
    return m_channels[index(slot)];
}

// Compares addresses only, so a null pointer counts as current while any slot is empty.
bool DirectChannelCore::isCurrent(const DirectChannel* channel) const
{
    return std::any_of(std::begin(m_channels), std::end(m_channels),
        [channel](const auto& held) { return held.get() == channel; });
}

// Control, file and acknowledgement frames share this counter. The first id is 1, and the unsigned
// increment wraps to 0 after 2^32 - 1.
std::uint32_t DirectChannelCore::nextFrameId()
{
    return ++m_nextBinaryId;
}

// --- Sending ------------------------------------------------------------------------------------

bool DirectChannelCore::sendControl(ParlorMessage message, bool connected)
{
    DirectChannel* control = channel(Slot::control);
    if (!connected || !control || !control->isOpen())
        return false;
    // The number is spent even when encoding, the size check or the send fails, so the sequence
    // may have gaps but no number is given out twice.
    if (!isUnnumbered(message))
        message.directSequence = ++m_nextControlSequence;
    const auto json = encodeParlorMessage(message);
    if (!json)
        return false;
    const std::uint32_t id = nextFrameId();
    // The limit covers header and payload together: 65,519 bytes of JSON still fit in 65,536, one
    // more does not.
    if (json->size() + DirectFraming::headerSize > DirectFraming::maximumChannelMessageBytes) {
        m_log(QStringLiteral("control_send_too_large type=%1 bytes=%2").arg(message.type).arg(json->size()));
        return false;
    }
    if (!control->send(writeDirectFrame(DirectFraming::messageKind, id, json->size(), 0, *json)))
        return false;
    // Recorded only once the channel has taken the frame; otherwise a message that was refused
    // would later count as unacknowledged and close the path.
    if (message.directSequence.value_or(0) >= 1)
        m_pendingSentAt[*message.directSequence] = m_clock.uptimeSeconds();
    return true;
}

// Unlike sendControl, this leaves directSequence as the caller set it and records nothing as
// pending, so the watchdog does not wait for file messages.
bool DirectChannelCore::sendFile(const ParlorMessage& message, bool connected)
{
    DirectChannel* file = channel(Slot::file);
    if (!connected || !file || !file->isOpen())
        return false;
    const auto json = encodeParlorMessage(message);
    if (!json)
        return false;
    const std::uint32_t id = nextFrameId();
    constexpr int piece = DirectFraming::filePieceBytes;
    if (json->size() > piece)
        m_log(QStringLiteral("file_payload_fragmented type=%1 bytes=%2 fragments=%3 fragmentBytes=%4")
                  .arg(message.type)
                  .arg(json->size())
                  .arg((json->size() + piece - 1) / piece)
                  .arg(piece));
    const bool sent = sendPieces(*file, id, *json);
    if (sent && !isFileBookkeeping(message.type))
        m_log(QStringLiteral("file_send_queued type=") + message.type);
    return sent;
}

bool DirectChannelCore::sendPieces(DirectChannel& channel, std::uint32_t id, const QByteArray& payload)
{
    // Without this check an empty payload would skip the loop and be reported as sent, though no
    // frame had left.
    if (payload.isEmpty())
        return false;
    constexpr qint64 piece = DirectFraming::filePieceBytes;
    // All pieces carry the same id and the full total; only the offset moves. A payload of 100,000
    // bytes goes out at offsets 0, 49,152 and 98,304, the last piece holding 1,696 bytes.
    for (qint64 offset = 0; offset < payload.size(); offset += piece) {
        const auto bytes = QByteArrayView(payload).sliced(offset, qMin(piece, payload.size() - offset));
        // Pieces already sent cannot be recalled. A receiver using assembleMessage keeps the
        // partial message until a piece with another id takes its place.
        if (!channel.send(writeDirectFrame(DirectFraming::messageKind, id, payload.size(), offset, bytes))) {
            m_log(QStringLiteral("file_fragment_send_failed id=%1 offset=%2 total=%3")
                      .arg(std::int32_t(id))
                      .arg(offset)
                      .arg(payload.size()));
            return false;
        }
    }
    return true;
}

// --- Receiving ----------------------------------------------------------------------------------

void DirectChannelCore::receive(const QString& label, QByteArrayView bytes, bool binary)
{
    const auto slot = slotFor(label);
    if (!slot)
        return;
    // Video exists only as binary frames, so text on that channel is dropped. On the other
    // channels text is taken as one whole unframed message and skips reassembly.
    if (*slot == Slot::video) {
        if (binary)
            assembleVideo(bytes);
        return;
    }
    if (binary)
        assembleMessage(*slot, bytes);
    else
        decodeMessage(*slot, bytes);
}

void DirectChannelCore::assembleMessage(Slot slot, QByteArrayView bytes)
{
    const auto frame = parseDirectFrame(bytes);
    if (!frame || frame->header.kind != DirectFraming::messageKind)
        return;
    const auto& header = frame->header;
    if (slot == Slot::control && !m_firstControlChunkLogged) {
        m_firstControlChunkLogged = true;
        m_log(QStringLiteral("first_inbound_control_chunk id=%1 total=%2 offset=%3 bytes=%4")
                  .arg(std::int32_t(header.id))
                  .arg(header.total)
                  .arg(header.offset)
                  .arg(bytes.size()));
    }
    // Checked before an assembly is created, because parseDirectFrame lets totals of up to 128 MiB
    // through and the sender chooses the number.
    if (header.total > DirectFraming::maximumMessageTotal)
        return;
    MessageSlot& held = m_messages[index(slot)];
    // Each slot holds one message at a time. A fitting piece with another id or total discards the
    // unfinished one, so a sender must not interleave messages on a channel.
    const bool same = held.assembly && held.id == header.id && held.assembly->total() == header.total;
    if (!same) {
        if (header.offset + frame->piece.size() > header.total)
            return; // the message in progress survives a piece that fits nowhere
        held.id = header.id;
        held.assembly.emplace(header.total);
    }
    if (!held.assembly->add(header.offset, frame->piece) || !held.assembly->isComplete())
        return;
    const QByteArray message = held.assembly->take();
    // Emptied before decoding, so code run from onControlMessage finds the slot free.
    held.assembly.reset();
    decodeMessage(slot, message);
}

void DirectChannelCore::assembleVideo(QByteArrayView bytes)
{
    const auto frame = parseDirectFrame(bytes);
    if (!frame || frame->header.kind != DirectFraming::videoKind)
        return;
    const auto& header = frame->header;
    if (header.total > DirectFraming::maximumVideoTotal || header.offset + frame->piece.size() > header.total)
        return;
    // Video only moves forward: once id 7 is complete, late pieces of 6 or 7 are dropped and 8 is
    // accepted. Without this, a late piece would open an assembly for a packet already delivered
    // or passed over.
    if (m_lastCompletedVideoId && !directIdAfter(header.id, *m_lastCompletedVideoId))
        return;
    auto it = m_videoAssemblies.find(header.id);
    // The channel is unordered, so several packets can be in progress at once; whichever piece
    // arrives first fixes the packet's total.
    if (it == m_videoAssemblies.end())
        it = m_videoAssemblies.emplace(header.id, PieceAssembly(header.total)).first;
    PieceAssembly& assembly = it->second;
    if (assembly.total() != header.total)
        return;
    assembly.add(header.offset, frame->piece);
    if (!assembly.isComplete()) {
        pruneVideo(header.id);
        return;
    }
    const QByteArray packet = assembly.take();
    m_videoAssemblies.erase(it);
    m_lastCompletedVideoId = header.id;
    // Unfinished packets older than the completed one are given up: when 10 completes, 8 and 9 go
    // while 11 stays.
    std::erase_if(
        m_videoAssemblies, [&](const auto& entry) { return !directIdAfter(entry.first, header.id); });
    // Called last, when the maps are settled and the packet is a local, so the callback may call
    // reset.
    if (onVideoPacket)
        onVideoPacket(packet);
}

// Caps the unfinished packets at four by dropping those furthest behind. The packet just touched
// can itself be dropped when four later ones are held, so the caller must not use its assembly
// afterwards.
void DirectChannelCore::pruneVideo(std::uint32_t newest)
{
    if (int(m_videoAssemblies.size()) <= maximumUnfinishedVideo)
        return;
    // Ordered by distance behind the newest piece's id, so the order holds across the wrap.
    std::vector<std::uint32_t> ids;
    for (const auto& entry : m_videoAssemblies)
        ids.push_back(entry.first);
    // The signed difference puts older ids first. With newest 1, id 4294967295 gives -2 and id 0
    // gives -1, so 4294967295 sorts before 0, although it is the larger number.
    std::sort(ids.begin(), ids.end(), [newest](std::uint32_t a, std::uint32_t b) {
        return std::int32_t(a - newest) < std::int32_t(b - newest);
    });
    // Adding on the left avoids an unsigned underflow for short lists. With five ids only i = 0
    // passes (0 + 4 < 5), leaving four.
    for (std::size_t i = 0; i + maximumUnfinishedVideo < ids.size(); ++i)
        m_videoAssemblies.erase(ids[i]);
}

void DirectChannelCore::decodeMessage(Slot slot, QByteArrayView bytes)
{
    const bool fileChannel = slot == Slot::file;
    auto message = decodeParlorMessage(bytes);
    if (!message) {
        // first() requires a count within the view, hence the qMin for messages shorter than 32
        // bytes.
        m_log(QStringLiteral("%1 bytes=%2 prefix=%3")
                  .arg(fileChannel ? QStringLiteral("file_decode_failed")
                                   : QStringLiteral("control_decode_failed"))
                  .arg(bytes.size())
                  .arg(QString::fromLatin1(
                      bytes.first(qMin<qsizetype>(32, bytes.size())).toByteArray().toHex().toUpper())));
        return;
    }
    // Must come before the numbering below, so that an acknowledgement is not itself acknowledged.
    // One whose text is not a valid number is not consumed and continues as an ordinary message.
    if (consumeAcknowledgement(slot, *message))
        return;
    if (!fileChannel && message->type == MessageType::audioFrame) {
        ++m_receivedAudioCount;
        if (m_receivedAudioCount == 1 || m_receivedAudioCount % 250 == 0)
            m_log(QStringLiteral("audio_received count=%1 bytes=%2")
                      .arg(m_receivedAudioCount)
                      .arg(bytes.size()));
    }
    const qint64 sequence = message->directSequence.value_or(0);
    // The acknowledgement goes out before the callback runs, so it confirms arrival and decoding,
    // not that the message was acted on. The number is then cleared, as it concerns only this
    // layer.
    if (sequence >= 1) {
        acknowledge(slot, sequence);
        message->directSequence = 0;
        if (fileChannel && !isFileBookkeeping(message->type))
            m_log(QStringLiteral("file_received type=%1 sequence=%2").arg(message->type).arg(sequence));
    }
    if (onControlMessage)
        onControlMessage(*message);
}

bool DirectChannelCore::consumeAcknowledgement(Slot slot, const ParlorMessage& message)
{
    if (message.type != acknowledgementType)
        return false;
    const auto number = acknowledgedNumber(message.text);
    if (!number)
        return false;
    // An unknown or already cleared number erases nothing; the message is still consumed and only
    // logged as unmatched.
    const bool matched = m_pendingSentAt.erase(*number) > 0;
    m_log(QStringLiteral("%1 sequence=%2 matched=%3 pending=%4")
              .arg(slot == Slot::file ? QStringLiteral("file_ack_received")
                                      : QStringLiteral("control_ack_received"))
              .arg(*number)
              .arg(matched ? QStringLiteral("true") : QStringLiteral("false"))
              .arg(m_pendingSentAt.size()));
    return true;
}

void DirectChannelCore::acknowledge(Slot slot, qint64 sequence)
{
    // Messages from the pointer channel are acknowledged on the control channel, which is
    // reliable; an answer on the pointer channel could be lost without a retransmit.
    const Slot targetSlot = slot == Slot::file ? Slot::file : Slot::control;
    DirectChannel* target = channel(targetSlot);
    if (!target)
        return;
    // Like every send, only on an open channel (a message can arrive on the pointer channel while
    // the control channel is still opening or already closing). To the far side this is an
    // acknowledgement lost on the way.
    if (!target->isOpen()) {
        m_log(QStringLiteral("%1 sequence=%2 reason=channel_not_open")
                  .arg(targetSlot == Slot::file ? QStringLiteral("file_ack_not_sent")
                                                : QStringLiteral("control_ack_not_sent"))
                  .arg(sequence));
        return;
    }
    ParlorMessage ack;
    ack.type = acknowledgementType;
    // Zero is below the sequence >= 1 test in decodeMessage, which stops two ends running this
    // code from acknowledging each other's acknowledgements without end.
    ack.directSequence = 0;
    ack.text = QString::number(sequence);
    const auto json = encodeParlorMessage(ack);
    if (!json)
        return;
    target->send(writeDirectFrame(DirectFraming::messageKind, nextFrameId(), json->size(), 0, *json));
}

qint64 DirectChannelCore::heldBytes() const
{
    qint64 held = 0;
    for (const auto& slot : m_messages)
        if (slot.assembly)
            held += slot.assembly->heldBytes();
    for (const auto& entry : m_videoAssemblies)
        held += entry.second.heldBytes();
    return held;
}

// --- Watchdog -----------------------------------------------------------------------------------

bool DirectChannelCore::checkAcknowledgements()
{
    if (m_pendingSentAt.empty())
        return false;
    double oldest = m_pendingSentAt.begin()->second;
    for (const auto& entry : m_pendingSentAt)
        oldest = qMin(oldest, entry.second);
    // The limit itself counts as expired: a number sent at 10.0 s passes a check at 13.9 s and
    // fails one at 14.0 s.
    if (m_clock.uptimeSeconds() - oldest < acknowledgementTimeout)
        return false;
    QStringList numbers;
    for (const auto& entry : m_pendingSentAt)
        numbers.append(QString::number(entry.first));
    m_log(QStringLiteral("control_ack_timeout pending=[%1] action=close_direct")
              .arg(numbers.join(QStringLiteral(", "))));
    // One stall is reported once; later checks return false until another numbered message is
    // sent.
    m_pendingSentAt.clear();
    return true;
}

void DirectChannelCore::reset()
{
    for (auto& channel : m_channels)
        channel.reset();
    m_pendingSentAt.clear();
    for (auto& slot : m_messages)
        slot.assembly.reset();
    m_receivedAudioCount = 0;
    m_videoAssemblies.clear();
    // Without this, a new connection whose video ids start below the last completed one would have
    // its packets dropped as old.
    m_lastCompletedVideoId.reset();
    m_firstControlChunkLogged = false;
}

} // namespace parlor
