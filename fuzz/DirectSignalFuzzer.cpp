// The direct path's signals as the agent sends them through the relay: the envelope
// (decodeParlorMessage, DirectSignalling::readPayload) and what the transport reads out of the
// descriptions and candidates they carry (midOfMLine, fingerprintOf and certificateMatches,
// sdpHoldsCandidate, offersH264PacketizationMode1). An input that is no message is read as a
// description by itself.
//
// Besides not crashing: the payload is the `p2p` field, else the prefixed Base64 copy, and never
// one without a negotiation id; a payload goes out in a signal of ours and reads back the same,
// from the field, from the text copy alone and through JSON; `a=mid` answers only for m-lines
// there are, and finds a section's mid that is added; a fingerprint is the first line's, written
// back it reads the same, and a certificate matches it exactly when its digest is that digest;
// every candidate line of a description is held by it; the limits of a signal count the media
// sections as the parser finds them.

#include "FuzzSupport.h"

#include "direct/CertificateDigest.h"
#include "direct/DirectSignalling.h"
#include "protocol/JsonCodec.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/StrictBase64.h"

#include <QFile>
#include <QSet>

namespace
{

using namespace parlor;
using namespace parlor::DirectSignalling;

// The checks that read the whole description again for each line or index they try take this
// many, so that a long input stays fast.
constexpr int linesChecked = 4;

// The certificate of the unit tests; what a DTLS handshake would show.
const QString& certificate()
{
    static const QString pem = [] {
        QFile file(QStringLiteral(PARLORVINE_SOURCE_DIR "/tests/direct/test-certificate.pem"));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read the test certificate\n");
            std::abort();
        }
        return QString::fromLatin1(file.readAll());
    }();
    return pem;
}

const QByteArray& certificateSha256()
{
    static const QByteArray digest = [] {
        const auto digest = certificateDigest(certificate(), QStringLiteral("sha-256"));
        FUZZ_CHECK(digest && digest->size() == 32);
        FUZZ_CHECK(certificateMatches(certificate(), { QStringLiteral("sha-256"), *digest }));
        return *digest;
    }();
    return digest;
}

// The lines of a description as SDP separates them: CRLF or LF, empty ones left out.
QStringList linesOf(const QString& sdp)
{
    QStringList lines;
    for (QString line : sdp.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

bool sameFingerprint(const std::optional<Fingerprint>& a, const std::optional<Fingerprint>& b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->algorithm == b->algorithm && a->digest == b->digest;
}

void checkMids(const QString& sdp, const QStringList& lines)
{
    const auto mLines = int(std::count_if(
        lines.begin(), lines.end(), [](const QString& line) { return line.startsWith(u"m="); }));
    QString someMid = QStringLiteral("data1");
    for (int index : { -1, 0, 1, mLines - 1, mLines }) {
        const auto mid = midOfMLine(sdp, index);
        if (index < 0 || index >= mLines) {
            FUZZ_CHECK(!mid);
            continue;
        }
        if (!mid)
            continue;
        FUZZ_CHECK(*mid == mid->trimmed() && !mid->contains(QLatin1Char('\n')));
        if (!mid->isEmpty())
            someMid = *mid;
    }
    // A section added at the end is found under the next index, with its mid.
    const QString added = sdp
        + QStringLiteral("\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:") + someMid
        + QStringLiteral("\r\n");
    FUZZ_CHECK(midOfMLine(added, mLines) == someMid);
    FUZZ_CHECK(!midOfMLine(added, mLines + 1));
}

void checkFingerprint(const QString& sdp, const QStringList& lines)
{
    const auto fingerprint = fingerprintOf(sdp);
    // The first fingerprint line decides, whatever follows it.
    const auto first = std::find_if(
        lines.begin(), lines.end(), [](const QString& line) { return line.startsWith(u"a=fingerprint:"); });
    FUZZ_CHECK(sameFingerprint(fingerprint, first == lines.end() ? std::nullopt : fingerprintOf(*first)));

    // Ours, put first, is the one read (the test certificate matches it).
    const QString ours = QStringLiteral("a=fingerprint:sha-256 ")
        + QString::fromLatin1(certificateSha256().toHex(':').toUpper()) + QStringLiteral("\r\n");
    const auto read = fingerprintOf(ours + sdp);
    FUZZ_CHECK(read && read->algorithm == u"sha-256" && read->digest == certificateSha256());

    if (!fingerprint)
        return;
    FUZZ_CHECK(!fingerprint->algorithm.isEmpty() && !fingerprint->digest.isEmpty());
    FUZZ_CHECK(fingerprint->algorithm == fingerprint->algorithm.toLower());
    FUZZ_CHECK(!fingerprint->algorithm.contains(QLatin1Char(' ')));
    // Written back as a line of ours, it reads the same.
    const QString line = QStringLiteral("a=fingerprint:") + fingerprint->algorithm + QLatin1Char(' ')
        + QString::fromLatin1(fingerprint->digest.toHex(':').toUpper());
    FUZZ_CHECK(sameFingerprint(fingerprintOf(line), fingerprint));

    // The certificate matches exactly its own digest under the named algorithm: not a part of
    // it, not one byte more, not one byte changed (once for each algorithm: reading the
    // certificate is the slowest step here).
    const auto digest = certificateDigest(certificate(), fingerprint->algorithm);
    FUZZ_CHECK(certificateMatches(certificate(), *fingerprint) == (digest && *digest == fingerprint->digest));
    static QSet<QString> algorithmsChecked;
    if (!digest || algorithmsChecked.contains(fingerprint->algorithm))
        return;
    algorithmsChecked.insert(fingerprint->algorithm);
    FUZZ_CHECK(!digest->isEmpty());
    const QString& algorithm = fingerprint->algorithm;
    FUZZ_CHECK(certificateMatches(certificate(), { algorithm, *digest }));
    FUZZ_CHECK(!certificateMatches(certificate(), { algorithm, digest->chopped(1) }));
    FUZZ_CHECK(!certificateMatches(certificate(), { algorithm, *digest + '\0' }));
    QByteArray changed = *digest;
    changed[changed.size() - 1] = char(changed.back() ^ 1);
    FUZZ_CHECK(!certificateMatches(certificate(), { algorithm, changed }));
}

void checkCandidates(const QString& sdp, const QStringList& lines)
{
    int checked = 0;
    for (const QString& line : lines) {
        if (!line.startsWith(u"a=candidate:"))
            continue;
        FUZZ_CHECK(sdpHoldsCandidate(sdp, line));
        FUZZ_CHECK(sdpHoldsCandidate(sdp, line.mid(2)));
        if (++checked == linesChecked)
            break;
    }
    FUZZ_CHECK(!sdpHoldsCandidate(sdp, QString()));
    FUZZ_CHECK(!sdpHoldsCandidate(sdp, QStringLiteral("a=")));
}

// Within its limits exactly when it is short enough and no line (CR or LF ending the one before,
// blanks skipped) opens more media sections than allowed; sections added after anything count.
void checkLimits(const QString& sdp)
{
    P2PSignalPayload payload;
    payload.negotiationId = QStringLiteral("n");
    payload.sdp = sdp;
    int sections = 0;
    for (const QString& line :
        QString(sdp).replace(QLatin1Char('\r'), QLatin1Char('\n')).split(QLatin1Char('\n'))) {
        qsizetype start = 0;
        while (start < line.size() && QStringView(u" \t\v\f").contains(line[start]))
            ++start;
        if (QStringView(line).sliced(start).startsWith(u"m="))
            ++sections;
    }
    FUZZ_CHECK(withinLimits(payload) == (sdp.size() <= maximumSdpChars && sections <= maximumMediaSections));
    QString more = sdp.left(maximumSdpChars / 2);
    for (int i = 0; i <= maximumMediaSections; ++i)
        more += QStringLiteral("\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel");
    payload.sdp = more;
    FUZZ_CHECK(!withinLimits(payload));
}

void checkDescription(const QString& sdp)
{
    const QStringList lines = linesOf(sdp);
    checkMids(sdp, lines);
    checkFingerprint(sdp, lines);
    checkCandidates(sdp, lines);
    checkLimits(sdp);

    if (offersH264PacketizationMode1(sdp)) {
        FUZZ_CHECK(
            sdp.contains(QLatin1String("m=video")) && sdp.contains(QLatin1String("packetization-mode=1")));
        FUZZ_CHECK(sdp.contains(QLatin1String("H264/90000"), Qt::CaseInsensitive));
    }
    // A video section offering it, added at the end, is found whatever came before.
    FUZZ_CHECK(offersH264PacketizationMode1(sdp
        + QStringLiteral("\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\na=rtpmap:102 H264/90000\r\n"
                         "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1\r\n")));
}

// The payload readPayload should find, by the rule of the envelope.
std::optional<P2PSignalPayload> expectedPayload(const ParlorMessage& message)
{
    std::optional<P2PSignalPayload> payload = message.p2p;
    if (!payload && message.text && message.text->startsWith(textPrefix)) {
        if (const auto json = decodeStrictBase64(QStringView(*message.text).mid(textPrefix.size())))
            payload = json::decodeRecord<P2PSignalPayload>(*json);
    }
    if (payload && payload->negotiationId.isEmpty())
        return std::nullopt;
    return payload;
}

void checkEnvelope(const ParlorMessage& message)
{
    const auto payload = readPayload(message);
    FUZZ_CHECK(payload == expectedPayload(message));
    if (!payload)
        return;

    // The same payload in a signal of ours: it reads back from the field, from the text copy
    // alone, and after a trip through JSON.
    const QString code = message.sessionCode.value_or(QStringLiteral("123456"));
    ParlorMessage signal = DirectSignalling::message(message.type, code, *payload);
    FUZZ_CHECK(signal.type == message.type && signal.sessionCode == code && signal.directSequence == 0);
    FUZZ_CHECK(signal.p2p == payload && signal.text && signal.text->startsWith(textPrefix));
    FUZZ_CHECK(readPayload(signal) == payload);
    const auto json = encodeParlorMessage(signal);
    FUZZ_CHECK(json.has_value());
    const auto decoded = decodeParlorMessage(*json);
    FUZZ_CHECK(decoded && readPayload(*decoded) == payload);
    signal.p2p.reset();
    FUZZ_CHECK(readPayload(signal) == payload);

    if (!payload->sdp)
        return;
    checkDescription(*payload->sdp);
    if (payload->candidate) {
        // A candidate the description does not hold is held once its line is added.
        QString line = payload->candidate->trimmed();
        if (line.startsWith(u"a="))
            line = line.mid(2);
        if (!line.isEmpty() && !line.contains(QLatin1Char('\n'))) {
            FUZZ_CHECK(
                sdpHoldsCandidate(*payload->sdp + QStringLiteral("\r\na=") + line + QStringLiteral("\r\n"),
                    *payload->candidate));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input = parlor::fuzz::bytesOf(data, size);
    if (const auto message = decodeParlorMessage(input))
        checkEnvelope(*message);
    else
        checkDescription(QString::fromUtf8(input));
    return 0;
}
