// What the agent sends on the direct path's data channels: the frame header, the piece assembly
// and DirectChannelCore's receive path on every label, over logging channels and a manual clock.
//
// The input is a list of steps, each a selector byte, a length (16 bits, little-endian) and that
// many bytes (fewer at the end of the input). The selector's low two bits name a channel
// (control, pointer, video, file); the rest (selector >> 2) say what happens:
//   0-39, 57-63  a binary message arrives on it       50  it closes
//   40-47        a text message arrives on it         51  it opens
//   48, 49       a binary or text message on a label  52  a new channel takes its slot
//                that has no slot                     53  reset, then new channels in every slot
//   54           sendControl of a message holding the bytes (on channel 1: one left unnumbered)
//   55           sendFile of a message holding the bytes
//   56           the clock moves on (first byte x 50 ms) and the watchdog checks
//
// Besides not crashing, the harness holds the core to a reference of the wire's rules, kept here
// apart from the code: the header reads as written; a message is delivered exactly when the
// pieces of its id and total covered every byte, as those bytes decoded (a repeated or
// overlapping piece never stands in for a missing one); a video packet is as long as its total,
// at most 16 MiB, made of bytes its pieces carried, and newer than the one before; numbered
// messages are acknowledged once, on their channel's acknowledgement channel, and only when that
// one is current and open; acknowledgements clear exactly the numbers they name; the watchdog
// fires exactly when a number is 4 s old; sends go only to current, open channels; the bytes held
// for unfinished payloads stay within the caps.

#include "FuzzSupport.h"

#include "core/ManualClock.h"
#include "direct/DirectChannelCore.h"
#include "direct/DirectFrame.h"
#include "protocol/MessageType.h"
#include "protocol/ParlorMessageCoding.h"

#include <QtEndian>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace
{

using namespace parlor;
using Slot = DirectChannelCore::Slot;

constexpr int slotCount = 4;
constexpr int videoIndex = int(Slot::video);
constexpr int fileIndex = int(Slot::file);
constexpr QLatin1StringView labels[slotCount] = { DirectChannelLabel::control, DirectChannelLabel::pointer,
    DirectChannelLabel::video, DirectChannelLabel::file };
constexpr QLatin1StringView strangerLabel { "parlorvine-other-v2" };
constexpr QLatin1StringView acknowledgementType { "__p2p_control_ack" };
constexpr qint64 heldCap = 3 * DirectFraming::maximumMessageTotal + 4 * DirectFraming::maximumVideoTotal;
constexpr qint64 sentFrameCap = DirectFraming::maximumChannelMessageBytes;

// The header as the wire describes it, read without parseDirectFrame.
std::optional<DirectFrameHeader> readHeader(QByteArrayView bytes)
{
    if (bytes.size() < 17 || !bytes.startsWith("PVP2"))
        return std::nullopt;
    const auto* raw = reinterpret_cast<const uchar*>(bytes.data());
    auto word = [raw](int at) {
        return quint32(raw[at]) | quint32(raw[at + 1]) << 8 | quint32(raw[at + 2]) << 16
            | quint32(raw[at + 3]) << 24;
    };
    DirectFrameHeader header { raw[4], word(5), word(9), word(13) };
    if (header.total < 1 || header.total > (qint64(1) << 27) || header.offset >= (qint64(1) << 31))
        return std::nullopt;
    return header;
}

void checkHeader(QByteArrayView bytes)
{
    const auto reference = readHeader(bytes);
    const auto parsed = parseDirectFrame(bytes);
    FUZZ_CHECK(parsed.has_value() == reference.has_value());
    if (!parsed)
        return;
    FUZZ_CHECK(parsed->header.kind == reference->kind && parsed->header.id == reference->id);
    FUZZ_CHECK(parsed->header.total == reference->total && parsed->header.offset == reference->offset);
    FUZZ_CHECK(parsed->piece.data() == bytes.data() + 17 && parsed->piece.size() == bytes.size() - 17);
    const auto& h = parsed->header;
    FUZZ_CHECK(writeDirectFrame(h.kind, h.id, h.total, h.offset, parsed->piece) == bytes);
}

// The decimal number of an acknowledgement: an optional sign, digits and nothing else, within
// 64 bits.
std::optional<qint64> acknowledgedNumber(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QStringView digits = *text;
    bool negative = false;
    if (!digits.isEmpty() && (digits[0] == u'+' || digits[0] == u'-')) {
        negative = digits[0] == u'-';
        digits = digits.sliced(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    // Accumulated negatively, so that the lowest value fits as well.
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

// One message channel's assembly as the wire describes it. Pieces are kept as they come until
// together they could cover the total, and only then laid out byte by byte, so that a frame
// claiming a large total costs the reference nothing.
struct ReferenceMessage {
    bool active = false;
    std::uint32_t id = 0;
    qint64 total = 0;
    std::vector<std::pair<qint64, QByteArray>> early; // pieces before the layout
    qint64 earlyBytes = 0;
    QByteArray bytes; // the layout, once made
    std::vector<char> covered;
    qint64 coveredCount = 0;

    void restart(std::uint32_t newId, qint64 newTotal)
    {
        *this = ReferenceMessage {};
        active = true;
        id = newId;
        total = newTotal;
    }

    void lay(qint64 offset, QByteArrayView piece)
    {
        for (qsizetype i = 0; i < piece.size(); ++i) {
            bytes[offset + i] = piece[i];
            if (!covered[size_t(offset + i)]) {
                covered[size_t(offset + i)] = 1;
                ++coveredCount;
            }
        }
    }

    // The payload when this piece makes it whole.
    std::optional<QByteArray> add(qint64 offset, QByteArrayView piece)
    {
        if (bytes.isEmpty()) {
            early.emplace_back(offset, piece.toByteArray());
            earlyBytes += piece.size();
            if (earlyBytes < total)
                return std::nullopt;
            bytes = QByteArray(total, '\0');
            covered.assign(size_t(total), 0);
            for (const auto& [at, held] : std::exchange(early, {}))
                lay(at, held);
        } else {
            lay(offset, piece);
        }
        if (coveredCount < total)
            return std::nullopt;
        active = false;
        return std::exchange(bytes, {});
    }
};

class LoggingChannel;

struct Sent {
    LoggingChannel* channel;
    QByteArray frame;
    bool open; // whether the channel was open when it was given the frame
};

// A data channel that takes everything and writes it, in order, to a log the session keeps for
// all its channels.
class LoggingChannel final : public DirectChannel
{
public:
    LoggingChannel(QString label, std::vector<Sent>& log)
        : m_label(std::move(label))
        , m_log(log)
    {
    }

    bool open = true;

    QString label() const override { return m_label; }
    bool isOpen() const override { return open; }
    bool send(const QByteArray& bytes) override
    {
        m_log.push_back({ this, bytes, open });
        return true;
    }

private:
    QString m_label;
    std::vector<Sent>& m_log;
};

struct VideoPiece {
    qint64 total;
    qint64 offset;
    QByteArray bytes;
};

class Session
{
public:
    Session()
    {
        core.onControlMessage = [this](const ParlorMessage& message) { delivered.append(message); };
        core.onVideoPacket = [this](const QByteArray& packet) { packets.append(packet); };
        for (int i = 0; i < slotCount; ++i)
            replaceChannel(i);
        FUZZ_CHECK(!core.attach(std::make_shared<LoggingChannel>(QString(strangerLabel), log)));
    }

    void step(std::uint8_t selector, QByteArrayView bytes)
    {
        const int index = selector & 3;
        const int action = selector >> 2;
        const Snapshot before = snapshot();
        if (action < 40 || action >= 57)
            receive(index, true, true, bytes, before);
        else if (action < 48)
            receive(index, false, true, bytes, before);
        else if (action < 50)
            receive(index, action == 48, false, bytes, before);
        else if (action == 54)
            sendControl(index == 1, bytes, before);
        else if (action == 55)
            sendFile(bytes, before);
        else {
            if (action < 52)
                current[index]->open = action == 51;
            else if (action == 52)
                replaceChannel(index);
            else if (action == 53)
                reset();
            else
                watch(bytes.isEmpty() ? 0 : std::uint8_t(bytes[0]));
            FUZZ_CHECK(sentSince(before).empty());
        }

        FUZZ_CHECK(core.heldBytes() >= 0 && core.heldBytes() <= heldCap);
        FUZZ_CHECK(core.hasPendingAcknowledgements() == !pending.empty());
        for (int i = 0; i < slotCount; ++i)
            FUZZ_CHECK(core.channel(Slot(i)) == current[i].get());
    }

private:
    struct Snapshot {
        size_t sent;
        qsizetype delivered;
        qsizetype packets;
        qint64 held;
    };

    Snapshot snapshot() const { return { log.size(), delivered.size(), packets.size(), core.heldBytes() }; }

    // What the channels were given since the snapshot; only a current, open channel may have been.
    std::vector<Sent> sentSince(const Snapshot& before) const
    {
        const std::vector<Sent> sent(log.begin() + qsizetype(before.sent), log.end());
        for (const Sent& s : sent) {
            FUZZ_CHECK(s.open);
            FUZZ_CHECK(core.isCurrent(s.channel));
            FUZZ_CHECK(s.frame.size() <= sentFrameCap);
        }
        return sent;
    }

    // The id of a frame the core sent: every message takes a new one, rising across resets.
    void checkNewId(std::uint32_t id)
    {
        if (lastSentId)
            FUZZ_CHECK(directIdAfter(id, *lastSentId));
        lastSentId = id;
    }

    void replaceChannel(int index)
    {
        auto channel = std::make_shared<LoggingChannel>(QString(labels[index]), log);
        FUZZ_CHECK(core.attach(channel));
        current[index] = channel;
        everyChannel.push_back(std::move(channel));
    }

    void reset()
    {
        core.reset();
        FUZZ_CHECK(core.heldBytes() == 0 && !core.hasPendingAcknowledgements());
        for (int i = 0; i < slotCount; ++i)
            FUZZ_CHECK(core.channel(Slot(i)) == nullptr);
        for (auto& message : messages)
            message = ReferenceMessage {};
        videoPieces.clear();
        lastPacketId.reset();
        pending.clear();
        for (int i = 0; i < slotCount; ++i)
            replaceChannel(i);
    }

    // --- Receiving ----------------------------------------------------------------------------

    void receive(int index, bool binary, bool known, QByteArrayView bytes, const Snapshot& before)
    {
        checkHeader(bytes);
        std::optional<QByteArray> completed; // the message payload the step makes whole
        std::optional<DirectFrameHeader> video; // the video piece the step brings
        if (known && index == videoIndex) {
            if (binary)
                video = acceptVideo(bytes);
        } else if (known) {
            completed = binary ? assembleMessage(index, bytes) : bytes.toByteArray();
        }

        core.receive(known ? QString(labels[index]) : QString(strangerLabel), bytes, binary);
        if (!known || !binary)
            FUZZ_CHECK(core.heldBytes() == before.held);

        checkVideo(video, before);
        const std::vector<Sent> sent = sentSince(before);
        const std::optional<qint64> sequence = checkMessage(completed, before);
        if (!sequence) {
            FUZZ_CHECK(sent.empty());
            return;
        }
        // A numbered message is acknowledged on the file channel when it came on that one, on
        // the control channel otherwise, when that channel is there and open.
        const auto& target = current[index == fileIndex ? fileIndex : int(Slot::control)];
        if (!target->open) {
            FUZZ_CHECK(sent.empty());
            return;
        }
        FUZZ_CHECK(sent.size() == 1 && sent[0].channel == target.get());
        const auto frame = parseDirectFrame(sent[0].frame);
        FUZZ_CHECK(frame && frame->header.kind == DirectFraming::messageKind);
        FUZZ_CHECK(frame->header.offset == 0 && frame->header.total == frame->piece.size());
        checkNewId(frame->header.id);
        const auto ack = decodeParlorMessage(frame->piece);
        FUZZ_CHECK(ack && ack->type == acknowledgementType);
        FUZZ_CHECK(ack->text == QString::number(*sequence) && ack->directSequence.value_or(0) == 0);
    }

    std::optional<QByteArray> assembleMessage(int index, QByteArrayView bytes)
    {
        const auto header = readHeader(bytes);
        if (!header || header->kind != DirectFraming::messageKind
            || header->total > DirectFraming::maximumMessageTotal)
            return std::nullopt;
        const QByteArrayView piece = bytes.sliced(17);
        const bool fits = header->offset + piece.size() <= header->total;
        ReferenceMessage& message = messages[index];
        if (!message.active || message.id != header->id || message.total != header->total) {
            if (!fits)
                return std::nullopt; // the message in progress stays
            message.restart(header->id, header->total);
        }
        if (!fits)
            return std::nullopt;
        return message.add(header->offset, piece);
    }

    // The sequence number to acknowledge, when the delivered message carried one.
    std::optional<qint64> checkMessage(const std::optional<QByteArray>& completed, const Snapshot& before)
    {
        const qsizetype count = delivered.size() - before.delivered;
        if (!completed) {
            FUZZ_CHECK(count == 0);
            return std::nullopt;
        }
        FUZZ_CHECK(completed->size() <= DirectFraming::maximumMessageTotal);
        const auto decoded = decodeParlorMessage(*completed);
        if (!decoded) {
            FUZZ_CHECK(count == 0);
            return std::nullopt;
        }
        if (decoded->type == acknowledgementType) {
            if (const auto number = acknowledgedNumber(decoded->text)) {
                FUZZ_CHECK(count == 0);
                pending.erase(*number);
                return std::nullopt;
            }
        }
        FUZZ_CHECK(count == 1);
        ParlorMessage expected = *decoded;
        const qint64 sequence = decoded->directSequence.value_or(0);
        if (sequence >= 1)
            expected.directSequence = 0;
        FUZZ_CHECK(delivered.last() == expected);
        if (sequence < 1)
            return std::nullopt;
        return sequence;
    }

    // The header of a video piece that could belong to a packet; every such piece is kept, so that
    // a delivered packet can be checked against them.
    std::optional<DirectFrameHeader> acceptVideo(QByteArrayView bytes)
    {
        const auto header = readHeader(bytes);
        if (!header || header->kind != DirectFraming::videoKind)
            return std::nullopt;
        const QByteArrayView piece = bytes.sliced(17);
        if (header->total > DirectFraming::maximumVideoTotal || header->offset + piece.size() > header->total)
            return std::nullopt;
        videoPieces[header->id].push_back({ header->total, header->offset, piece.toByteArray() });
        return header;
    }

    void checkVideo(const std::optional<DirectFrameHeader>& video, const Snapshot& before)
    {
        const qsizetype count = packets.size() - before.packets;
        FUZZ_CHECK(count <= 1);
        if (count == 0)
            return;
        // Only the piece that completes a packet delivers it.
        FUZZ_CHECK(video.has_value());
        const QByteArray& packet = packets.last();
        FUZZ_CHECK(packet.size() == video->total && packet.size() <= DirectFraming::maximumVideoTotal);
        // Every byte came from a piece of this id and total.
        std::vector<char> vouched(size_t(packet.size()), 0);
        for (const VideoPiece& piece : videoPieces[video->id]) {
            if (piece.total != video->total)
                continue;
            for (qsizetype i = 0; i < piece.bytes.size(); ++i)
                if (packet[piece.offset + i] == piece.bytes[i])
                    vouched[size_t(piece.offset + i)] = 1;
        }
        FUZZ_CHECK(std::all_of(vouched.begin(), vouched.end(), [](char v) { return v != 0; }));
        if (lastPacketId)
            FUZZ_CHECK(directIdAfter(video->id, *lastPacketId));
        lastPacketId = video->id;
    }

    // --- Sending and the watchdog ---------------------------------------------------------------

    static ParlorMessage messageHolding(QString type, QByteArrayView bytes)
    {
        ParlorMessage message = ParlorMessage::outgoing(std::move(type), QStringLiteral("123456"));
        message.text = QString::fromUtf8(bytes);
        return message;
    }

    void sendControl(bool unnumbered, QByteArrayView bytes, const Snapshot& before)
    {
        const ParlorMessage message = messageHolding(
            unnumbered ? QString(MessageType::videoStats) : QStringLiteral("clipboard_update"), bytes);
        const bool open = current[int(Slot::control)]->open;
        // A decimal number adds at most 20 characters to the text.
        const bool fits = encodeParlorMessage(message)->size() + 20 + 17 <= sentFrameCap;
        const bool sentOne = core.sendControl(message, true);
        const std::vector<Sent> sent = sentSince(before);
        FUZZ_CHECK(open || !sentOne);
        FUZZ_CHECK(!(open && fits) || sentOne);
        if (!sentOne) {
            FUZZ_CHECK(sent.empty());
            return;
        }
        FUZZ_CHECK(sent.size() == 1 && sent[0].channel == current[int(Slot::control)].get());
        const auto frame = parseDirectFrame(sent[0].frame);
        FUZZ_CHECK(frame && frame->header.kind == DirectFraming::messageKind);
        FUZZ_CHECK(frame->header.offset == 0 && frame->header.total == frame->piece.size());
        checkNewId(frame->header.id);
        const auto carried = decodeParlorMessage(frame->piece);
        FUZZ_CHECK(carried.has_value());
        ParlorMessage expected = message;
        if (unnumbered) {
            FUZZ_CHECK(carried->directSequence == 0);
        } else {
            FUZZ_CHECK(carried->directSequence > lastSequence);
            lastSequence = *carried->directSequence;
            expected.directSequence = lastSequence;
            pending[lastSequence] = clock.uptimeSeconds();
        }
        FUZZ_CHECK(*carried == expected);
    }

    void sendFile(QByteArrayView bytes, const Snapshot& before)
    {
        const ParlorMessage message = messageHolding(QString(MessageType::fileTransferChunk), bytes);
        const QByteArray json = *encodeParlorMessage(message);
        const bool sentAll = core.sendFile(message, true);
        const std::vector<Sent> sent = sentSince(before);
        FUZZ_CHECK(sentAll == current[fileIndex]->open);
        if (!sentAll) {
            FUZZ_CHECK(sent.empty());
            return;
        }
        // Pieces of 49,152 bytes in order under one new id; together exactly the message.
        constexpr int piece = DirectFraming::filePieceBytes;
        FUZZ_CHECK(qsizetype(sent.size()) == (json.size() + piece - 1) / piece);
        QByteArray joined;
        for (const Sent& s : sent) {
            FUZZ_CHECK(s.channel == current[fileIndex].get());
            const auto frame = parseDirectFrame(s.frame);
            FUZZ_CHECK(frame && frame->header.kind == DirectFraming::messageKind);
            FUZZ_CHECK(frame->header.total == json.size() && frame->header.offset == joined.size());
            FUZZ_CHECK(frame->piece.size() == qMin<qsizetype>(piece, json.size() - joined.size()));
            if (joined.isEmpty())
                checkNewId(frame->header.id);
            FUZZ_CHECK(frame->header.id == *lastSentId);
            joined += frame->piece;
        }
        FUZZ_CHECK(joined == json);
    }

    void watch(std::uint8_t ticks)
    {
        clock.advance(ticks * 0.05);
        bool due = false;
        if (!pending.empty()) {
            double oldest = pending.begin()->second;
            for (const auto& entry : pending)
                oldest = qMin(oldest, entry.second);
            due = clock.uptimeSeconds() - oldest >= DirectChannelCore::acknowledgementTimeout;
        }
        FUZZ_CHECK(core.checkAcknowledgements() == due);
        if (due)
            pending.clear();
    }

    ManualClock clock;
    std::vector<Sent> log; // before the core and the channels, which write to it
    DirectChannelCore core { clock, [](const QString&) {} };
    QList<ParlorMessage> delivered;
    QList<QByteArray> packets;
    std::shared_ptr<LoggingChannel> current[slotCount];
    // Every channel there was, kept alive so that a replaced one's address is never reused.
    std::vector<std::shared_ptr<LoggingChannel>> everyChannel;

    ReferenceMessage messages[slotCount];
    std::map<std::uint32_t, std::vector<VideoPiece>> videoPieces;
    std::optional<std::uint32_t> lastPacketId;
    std::optional<std::uint32_t> lastSentId;
    qint64 lastSequence = 0;
    std::map<qint64, double> pending; // number -> when it was sent
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Session session;
    const QByteArrayView input = parlor::fuzz::bytesOf(data, size);
    qsizetype at = 0;
    while (at < input.size()) {
        const auto selector = std::uint8_t(input[at]);
        qsizetype length = 0;
        if (at + 3 <= input.size())
            length = qFromLittleEndian<quint16>(input.data() + at + 1);
        at = qMin(at + 3, input.size());
        length = qMin(length, input.size() - at);
        session.step(selector, input.sliced(at, length));
        at += length;
    }
    return 0;
}
