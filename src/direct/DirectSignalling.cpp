/*
 * Wraps a signalling payload into a relay message and unwraps it again, measures it against the
 * limits, and reads single facts out of session descriptions by plain text scanning. An outgoing
 * payload travels twice, as a structured field and as prefixed Base64 text, and reading prefers
 * the field. The readers of mid, fingerprint, candidate and H.264 lines share one line splitter,
 * while the limit check walks the characters itself. Nothing is kept between calls but compiled
 * patterns, so a call depends on its arguments alone.
 */
#include "direct/DirectSignalling.h"

#include "protocol/JsonCodec.h"
#include "protocol/StrictBase64.h"

#include <QRegularExpression>

#include <algorithm>

namespace parlor::DirectSignalling
{

namespace
{
// The lines of a description, ended by LF or CRLF; empty ones left out. Split by hand: a regular
// expression finds no line break at all in a text with an unpaired surrogate (which a JSON
// escape can carry), and the whole description would read as one line.
QStringList sdpLines(const QString& sdp)
{
    QStringList lines;
    for (QString& line : sdp.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A line holding just CR gets past SkipEmptyParts and turns empty only after the chop,
        // hence this second check.
        if (!line.isEmpty())
            lines.append(std::move(line));
    }
    return lines;
}
} // namespace

ParlorMessage message(QString type, QString sessionCode, P2PSignalPayload payload)
{
    ParlorMessage signal = ParlorMessage::outgoing(std::move(type), std::move(sessionCode));
    // Encoded before the payload is moved into the field below. When encoding fails the message
    // still goes out, with the field alone.
    if (const auto json = json::encodeRecord(payload))
        signal.text = QString(textPrefix) + encodeBase64(*json);
    signal.p2p = std::move(payload);
    return signal;
}

std::optional<P2PSignalPayload> readPayload(const ParlorMessage& message)
{
    // The text is consulted only when the field is absent: a field with an empty negotiation id is
    // refused, not replaced by the text copy.
    std::optional<P2PSignalPayload> payload = message.p2p;
    if (!payload && message.text && message.text->startsWith(textPrefix)) {
        if (const auto json = decodeStrictBase64(QStringView(*message.text).sliced(textPrefix.size())))
            payload = json::decodeRecord<P2PSignalPayload>(*json);
    }
    if (!payload || payload->negotiationId.isEmpty())
        return std::nullopt;
    return payload;
}

bool withinLimits(const P2PSignalPayload& payload)
{
    // An absent name passes, as does one of exactly 256 characters.
    const auto shortName
        = [](const std::optional<QString>& name) { return !name || name->size() <= maximumNameChars; };
    if (payload.negotiationId.size() > maximumNameChars || !shortName(payload.sdpMid)
        || !shortName(payload.videoTransportProfile))
        return false;
    if (payload.candidate && payload.candidate->size() > maximumCandidateChars)
        return false;
    if (!payload.sdp)
        return true;
    const QString& sdp = *payload.sdp;
    if (sdp.size() > maximumSdpChars)
        return false;
    // Counted no fewer than GStreamer's parser finds: blanks before a line's type letter are
    // skipped, and a line ends at LF (here also at CR, which can only count more).
    int sections = 0;
    // Stays true across leading blanks, so " m=audio" counts like "m=audio"; the first other
    // character clears it until the next line end. With a limit of 8, the ninth section ends the
    // walk at once.
    bool lineStart = true;
    for (qsizetype i = 0; i < sdp.size(); ++i) {
        const char16_t c = sdp[i].unicode();
        if (c == u'\r' || c == u'\n') {
            lineStart = true;
            continue;
        }
        if (!lineStart || c == u' ' || c == u'\t' || c == u'\v' || c == u'\f')
            continue;
        lineStart = false;
        if (c == u'm' && i + 1 < sdp.size() && sdp[i + 1] == u'=' && ++sections > maximumMediaSections)
            return false;
    }
    return true;
}

std::optional<QString> midOfMLine(const QString& sdp, int mLineIndex)
{
    // Lines before the first m-line are the session's: no index names them.
    if (mLineIndex < 0)
        return std::nullopt;
    // Stands at -1 through the session lines. For mLineIndex 1 the second "m=" raises it to 1, and
    // a following "a=mid:video1" yields "video1", 6 being the length of "a=mid:".
    int index = -1;
    for (const QString& line : sdpLines(sdp)) {
        if (line.startsWith(QLatin1String("m=")))
            ++index;
        else if (index == mLineIndex && line.startsWith(QLatin1String("a=mid:")))
            return line.mid(6).trimmed();
    }
    return std::nullopt;
}

std::optional<Fingerprint> fingerprintOf(const QString& sdp)
{
    for (const QString& line : sdpLines(sdp)) {
        if (!line.startsWith(QLatin1String("a=fingerprint:")))
            continue;
        // The first fingerprint line decides: a malformed one ends the search instead of passing
        // on to the next. "a=fingerprint:SHA-256 AB:CD" gives "sha-256" and the two bytes AB CD.
        const QStringList parts = line.mid(14).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() != 2)
            return std::nullopt;
        // Checked beforehand because fromHex skips characters that are not hex digits instead of
        // failing; the colons rely on just that.
        static const QRegularExpression hexPairs(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2})*$"));
        if (!hexPairs.match(parts[1]).hasMatch())
            return std::nullopt;
        const QByteArray digest = QByteArray::fromHex(parts[1].toLatin1());
        return Fingerprint { parts[0].toLower(), digest };
    }
    return std::nullopt;
}

bool sdpHoldsCandidate(const QString& sdp, const QString& candidate)
{
    QString line = candidate.trimmed();
    if (line.startsWith(QLatin1String("a=")))
        line = line.mid(2);
    if (line.isEmpty())
        return false;
    // Both spellings are brought to the "a=" form, so the comparison is of whole lines and a
    // candidate that is merely the beginning of a held one does not match.
    const QString wanted = QStringLiteral("a=") + line;
    for (const QString& held : sdpLines(sdp))
        if (held.trimmed() == wanted)
            return true;
    return false;
}

bool offersH264PacketizationMode1(const QString& sdp)
{
    bool video = false;
    QStringList h264Payloads;
    for (const QString& line : sdpLines(sdp)) {
        if (line.startsWith(QLatin1String("m="))) {
            video = line.startsWith(QLatin1String("m=video"));
            // Payload numbers belong to their own media section, so those gathered from an earlier
            // one must not match here.
            h264Payloads.clear();
            continue;
        }
        if (!video)
            continue;
        static const QRegularExpression rtpmap(
            QStringLiteral("^a=rtpmap:(\\d+) H264/90000"), QRegularExpression::CaseInsensitiveOption);
        if (const auto match = rtpmap.match(line); match.hasMatch())
            h264Payloads.append(match.captured(1));
        // The blank after the number matters: without it payload 9 would also match the line of
        // payload 96.
        for (const QString& payload : h264Payloads)
            if (line.startsWith(QStringLiteral("a=fmtp:") + payload + QLatin1Char(' '))
                && line.contains(QLatin1String("packetization-mode=1")))
                return true;
    }
    return false;
}

quint16 clampMLineIndex(qint64 index)
{
    // Clamped while still 64 bits wide, since narrowing first would wrap 65,536 to 0; here it
    // becomes 65,535, and -1 becomes 0.
    return quint16(std::clamp<qint64>(index, 0, 65'535));
}

} // namespace parlor::DirectSignalling
