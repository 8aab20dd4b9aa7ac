#pragma once

#include "protocol/ParlorMessage.h"

#include <QString>

#include <optional>

namespace parlor
{

// The signalling messages of the direct path as they travel on the relay, and what the transport
// reads out of session descriptions without asking webrtcbin (whose properties must not be read
// from its own callbacks).
namespace DirectSignalling
{
inline constexpr QLatin1StringView videoProfile { "webrtc-h264-v1" };
inline constexpr QLatin1StringView answerLabel { "parlorvine-webrtc-h264-v1" };
inline constexpr QLatin1StringView textPrefix { "__parlor_p2p_v1:" };

// The envelope: type, directSequence 0, the session code, the payload and its Base64 text copy.
ParlorMessage message(QString type, QString sessionCode, P2PSignalPayload payload);

// The payload of a received signal: the `p2p` field, else the prefixed Base64 text; none when
// neither is readable or the negotiation id is empty.
std::optional<P2PSignalPayload> readPayload(const ParlorMessage& message);

// What one received signal may carry: a description of the path's few media sections, a
// candidate line, and short names. webrtcbin's work grows with each media section (a transceiver
// with its pads apiece), and the names come back in every signal of ours.
inline constexpr qsizetype maximumSdpChars = 64 * 1024;
inline constexpr int maximumMediaSections = 8;
inline constexpr qsizetype maximumCandidateChars = 1024;
inline constexpr qsizetype maximumNameChars = 256; // negotiationId, sdpMid, videoTransportProfile

// True when the payload stays within those limits; a signal beyond them is dropped unread.
bool withinLimits(const P2PSignalPayload& payload);

// The value of the m-line's `a=mid` in an SDP text (the first m-line is 0); none when the line or
// the index is absent, or the index is negative.
std::optional<QString> midOfMLine(const QString& sdp, int mLineIndex);

// The first "a=fingerprint:<algorithm> <hex pairs>" of an SDP text, algorithm in lower case and
// the digest as raw bytes; none when absent or unreadable.
struct Fingerprint {
    QString algorithm;
    QByteArray digest;
};
std::optional<Fingerprint> fingerprintOf(const QString& sdp);

// True when the SDP text already holds this candidate line ("candidate:..." with or without "a=").
bool sdpHoldsCandidate(const QString& sdp, const QString& candidate);

// True when the SDP offers H.264 with packetization-mode 1 on a video m-line.
bool offersH264PacketizationMode1(const QString& sdp);

// 0 ... 65,535.
quint16 clampMLineIndex(qint64 index);
} // namespace DirectSignalling

} // namespace parlor
