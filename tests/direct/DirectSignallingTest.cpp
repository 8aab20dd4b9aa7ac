// The signalling envelope and what the transport reads out of session descriptions, plus the
// renderer's statistics window.
#include "direct/DirectSignalling.h"
#include "direct/CertificateDigest.h"
#include "direct/RendererMetrics.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/StrictBase64.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>

namespace parlor::test
{
namespace
{

using namespace DirectSignalling;

// Sends one payload through both routes a receiver can read: the structured field and the prefixed
// Base64 copy in the message text. readPayload must give back an equal payload from either one,
// and nothing when the source is damaged, missing or has no negotiation id.
TEST(DirectSignalling, TextCopyCarriesThePayloadForReceiversWithoutTheField)
{
    P2PSignalPayload payload;
    payload.negotiationId = QStringLiteral("macrtp1abc");
    payload.candidate = QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host");
    payload.sdpMid = QStringLiteral("video0");
    payload.videoTransportProfile = QString(videoProfile);
    ParlorMessage signal = message(QStringLiteral("p2p_candidate"), QStringLiteral("ABC123"), payload);
    EXPECT_EQ(signal.directSequence, 0);
    EXPECT_EQ(signal.sessionCode, "ABC123");
    ASSERT_TRUE(signal.text && signal.text->startsWith(textPrefix));

    // No case sets both field and text, so each result comes from a single source; which of the
    // two wins when both are present is not covered here.
    struct Case {
        const char* what;
        std::optional<P2PSignalPayload> field;
        std::optional<QString> text;
        bool readable;
    };
    // Three characters are cut and three put back, so the length stays the same and the text is
    // refused for its content. The asterisk lies outside the Base64 alphabet, and a lenient
    // decoder that skips such characters would let this case through.
    const QString damaged = signal.text->left(signal.text->size() - 3) + QStringLiteral("*==");
    const Case cases[] = {
        { "field", payload, std::nullopt, true },
        { "text only", std::nullopt, signal.text, true },
        { "damaged Base64", std::nullopt, damaged, false },
        { "no prefix", std::nullopt, signal.text->mid(textPrefix.size()), false },
        { "not the payload's JSON", std::nullopt, QString(textPrefix) + encodeBase64("{\"x\":1}"), false },
        { "neither", std::nullopt, std::nullopt, false },
        { "empty negotiation id", P2PSignalPayload {}, std::nullopt, false },
    };
    for (const auto& c : cases) {
        // A fresh message for each case keeps the field or text of an earlier case from making a
        // later one readable.
        ParlorMessage received
            = ParlorMessage::outgoing(QStringLiteral("p2p_candidate"), QStringLiteral("ABC123"));
        received.p2p = c.field;
        received.text = c.text;
        const auto read = readPayload(received);
        EXPECT_EQ(read.has_value(), c.readable) << c.what;
        if (read) {
            EXPECT_EQ(*read, payload) << c.what;
        }
    }
}

// Indexes are forced into the range of an unsigned 16-bit number, 0 to 65535: 70000 becomes 65535
// instead of wrapping to 4464, and -1 becomes 0.
TEST(DirectSignalling, MLineIndexIsClamped)
{
    EXPECT_EQ(clampMLineIndex(70'000), 65'535);
    EXPECT_EQ(clampMLineIndex(-1), 0);
    EXPECT_EQ(clampMLineIndex(2), 2);
}

// Shared by the tests below: a session-level fingerprint, then media section 0 (video0) and
// section 1 (application1). Later tests make variants by replacing "s=-" and
// "packetization-mode=1"; if those texts were edited away here, the replacements would change
// nothing and the variants would equal this original.
const QString sdp
    = QStringLiteral("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                     "a=fingerprint:sha-256 0A:1B:2C\r\n"
                     "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                     "a=mid:video0\r\na=rtpmap:96 H264/90000\r\n"
                     "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
                     "a=candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host\r\n"
                     "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                     "a=mid:application1\r\n");

TEST(DirectSignalling, MidOfMLine)
{
    // Three traps in one text: a mid before any m-line, a first section without a mid, and bare LF
    // line ends with blanks around the last mid. Index 0 must give nothing, neither the session's
    // mid nor the one of the section after it.
    const QString sessionMid = QStringLiteral("v=0\na=mid:session\nm=video 9 UDP/TLS/RTP/SAVPF 96\n"
                                              "a=sendrecv\nm=application 9 UDP/DTLS/SCTP x\na=mid: data \n");
    struct Case {
        const char* what;
        // Held by reference, so each description must outlive the table, as sdp and sessionMid do.
        const QString& sdp;
        int index;
        std::optional<QString> mid;
    };
    const Case cases[] = {
        { "first m-line", sdp, 0, QStringLiteral("video0") },
        { "second m-line", sdp, 1, QStringLiteral("application1") },
        { "past the last m-line", sdp, 2, std::nullopt },
        { "negative", sdp, -1, std::nullopt },
        { "a=mid before the first m-line", sessionMid, -1, std::nullopt },
        { "m-line without a=mid", sessionMid, 0, std::nullopt },
        { "LF endings, blanks trimmed", sessionMid, 1, QStringLiteral("data") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(midOfMLine(c.sdp, c.index), c.mid) << c.what;
}

TEST(DirectSignalling, ReadsDescriptions)
{

    // The fingerprint stands above the first m-line here, so the lookup has to cover the session
    // part too.
    const auto fingerprint = fingerprintOf(sdp);
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(fingerprint->algorithm, "sha-256");
    // The colons only separate the bytes: 0A:1B:2C becomes the three bytes 0a 1b 2c.
    EXPECT_EQ(fingerprint->digest, QByteArray::fromHex("0a1b2c"));
    // Z is no hex digit, so the whole fingerprint is refused; keeping the readable byte 0A would
    // leave a shortened digest to compare with.
    EXPECT_FALSE(fingerprintOf(QStringLiteral("a=fingerprint:sha-256 0A:1Z\r\n")));

    // A candidate is found whether or not it carries the "a=" of its description line, so both
    // spellings are tried against the same line.
    EXPECT_TRUE(
        sdpHoldsCandidate(sdp, QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host")));
    EXPECT_TRUE(
        sdpHoldsCandidate(sdp, QStringLiteral("a=candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host")));
    // Only the foundation (2 for 1) and the port (40001 for 40000) differ, so a match on the
    // address or type alone would fail here.
    EXPECT_FALSE(
        sdpHoldsCandidate(sdp, QStringLiteral("candidate:2 1 UDP 2015363327 127.0.0.1 40001 typ host")));

    EXPECT_TRUE(offersH264PacketizationMode1(sdp));
    // The H264 payload type and the rest of its parameters stay, which leaves the packetization
    // mode as the only thing that can turn the answer.
    QString modeZero = sdp;
    modeZero.replace(QStringLiteral("packetization-mode=1"), QStringLiteral("packetization-mode=0"));
    EXPECT_FALSE(offersH264PacketizationMode1(modeZero));
}

TEST(DirectSignalling, LinesAreReadWhateverTheirCharacters)
{
    // An unpaired surrogate (a JSON escape can carry one) in one line leaves the others as they are.
    QString unpaired = sdp;
    unpaired.replace(QStringLiteral("s=-"), QStringLiteral("s=") + QChar(0xD800));
    QString lone = sdp;
    // Gives the session name line a stray CR before its CRLF. Taking that CR for a line end of its
    // own must not disturb the sections that follow.
    lone.replace(QStringLiteral("s=-\r\n"), QStringLiteral("s=-\r\r\n"));
    // Both variants must read exactly as the unchanged sdp does, through each of the four readers.
    for (const QString& text : { unpaired, lone }) {
        EXPECT_EQ(midOfMLine(text, 0), "video0");
        EXPECT_EQ(midOfMLine(text, 1), "application1");
        const auto fingerprint = fingerprintOf(text);
        ASSERT_TRUE(fingerprint);
        EXPECT_EQ(fingerprint->digest, QByteArray::fromHex("0a1b2c"));
        EXPECT_TRUE(
            sdpHoldsCandidate(text, QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host")));
        EXPECT_TRUE(offersH264PacketizationMode1(text));
    }
}

// A signal is read only within its limits, which a real negotiation stays far below; media
// sections are counted however the parser would find them.
TEST(DirectSignalling, SignalsBeyondTheirLimitsAreNotRead)
{
    // The separator goes before every m= text, so it alone decides whether that text starts a
    // line. With " a=" everything stays on the single line "v=0 a=m=application ...", which holds
    // no section however large the count.
    auto sections = [](int count, const QString& separator) {
        QString text = QStringLiteral("v=0");
        for (int i = 0; i < count; ++i)
            text += separator + QStringLiteral("m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
        return text;
    };
    const QString crlf = QStringLiteral("\r\n");
    const auto names = maximumNameChars;
    // Each change is applied to a small payload that is within the limits, so a refusal comes from
    // the field the case touches. The limits are inclusive: the maximum passes and one more fails.
    struct Case {
        const char* what;
        std::function<void(P2PSignalPayload&)> change;
        bool within;
    };
    const Case cases[] = {
        { "a real offer", [&](P2PSignalPayload& p) { p.sdp = sdp; }, true },
        { "no description", [](P2PSignalPayload&) {}, true },
        { "longest description", [](P2PSignalPayload& p) { p.sdp = QString(maximumSdpChars, u'x'); }, true },
        { "longer description", [](P2PSignalPayload& p) { p.sdp = QString(maximumSdpChars + 1, u'x'); },
            false },
        { "most media sections", [&](P2PSignalPayload& p) { p.sdp = sections(maximumMediaSections, crlf); },
            true },
        { "one section more", [&](P2PSignalPayload& p) { p.sdp = sections(maximumMediaSections + 1, crlf); },
            false },
        { "sections after LF and blanks",
            [&](P2PSignalPayload& p) { p.sdp = sections(maximumMediaSections + 1, QStringLiteral("\n \t")); },
            false },
        { "sections after empty lines",
            [&](P2PSignalPayload& p) {
                // Puts an empty line between sections; a count that expects each m-line right
                // after a filled line would miss them.
                p.sdp = sections(maximumMediaSections + 1, QStringLiteral("\n\r\n"));
            },
            false },
        { "m= inside lines is no section",
            [&](P2PSignalPayload& p) { p.sdp = sections(maximumMediaSections + 1, QStringLiteral(" a=")); },
            true },
        { "longest candidate",
            [](P2PSignalPayload& p) { p.candidate = QString(maximumCandidateChars, u'c'); }, true },
        { "longer candidate",
            [](P2PSignalPayload& p) { p.candidate = QString(maximumCandidateChars + 1, u'c'); }, false },
        { "longest names",
            [&](P2PSignalPayload& p) {
                // All three names are at their maximum together, which shows that the limit holds
                // for each name and not for their sum.
                p.negotiationId = QString(names, u'n');
                p.sdpMid = QString(names, u'm');
                p.videoTransportProfile = QString(names, u'v');
            },
            true },
        { "longer negotiation id", [&](P2PSignalPayload& p) { p.negotiationId = QString(names + 1, u'n'); },
            false },
        { "longer mid", [&](P2PSignalPayload& p) { p.sdpMid = QString(names + 1, u'm'); }, false },
        { "longer profile", [&](P2PSignalPayload& p) { p.videoTransportProfile = QString(names + 1, u'v'); },
            false },
    };
    for (const auto& c : cases) {
        P2PSignalPayload payload;
        payload.negotiationId = QStringLiteral("macrtp1abc");
        c.change(payload);
        EXPECT_EQ(withinLimits(payload), c.within) << c.what;
    }
}

TEST(CertificateDigest, Sha256OfTheDerBytes)
{
    // A self-signed certificate made for this test; its SHA-256 was taken with
    // `openssl x509 -noout -fingerprint -sha256`.
    QFile file(QStringLiteral(PARLORVINE_SOURCE_DIR "/tests/direct/test-certificate.pem"));
    // The path is built from the source directory at compile time, so the test finds the
    // certificate whatever directory it is run from.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString pem = QString::fromLatin1(file.readAll());
    const auto digest = certificateDigest(pem, QStringLiteral("sha-256"));
    ASSERT_TRUE(digest);
    // toHex writes lower-case digits, while the expected text has the upper-case, colon-separated
    // form that openssl prints.
    EXPECT_EQ(digest->toHex(':').toUpper(),
        "1B:AE:D2:D9:61:77:5C:39:73:97:70:1C:4E:E2:15:5E:FD:C1:95:01:0F:00:A7:69:B5:FA:B9:23:C8:31:DA:52");
    // An unknown algorithm and a text that is no certificate both give an empty result, not a
    // digest of something else.
    EXPECT_FALSE(certificateDigest(pem, QStringLiteral("no-such-digest")));
    EXPECT_FALSE(certificateDigest(QStringLiteral("not a certificate"), QStringLiteral("sha-256")));
}

TEST(CertificateDigest, MatchesOnlyItsExactDigest)
{
    QFile file(QStringLiteral(PARLORVINE_SOURCE_DIR "/tests/direct/test-certificate.pem"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString pem = QString::fromLatin1(file.readAll());
    const QByteArray sha256 = *certificateDigest(pem, QStringLiteral("sha-256"));
    const QByteArray sha1 = *certificateDigest(pem, QStringLiteral("sha-1"));
    QByteArray changed = sha256;
    // Index 31 is the last byte of the 32-byte digest, and only its lowest bit flips, so a
    // comparison that stops early would still match.
    changed[31] = char(changed[31] ^ 1);
    // The digests of wrong length matter as much as the changed one: the 20-byte prefix and the
    // empty digest agree in every byte they have, and must fail on length alone.
    struct Case {
        const char* what;
        QString pem;
        QString algorithm;
        QByteArray digest;
        bool matches;
    };
    const Case cases[] = {
        { "its SHA-256", pem, QStringLiteral("sha-256"), sha256, true },
        { "its SHA-1", pem, QStringLiteral("sha-1"), sha1, true },
        { "one bit changed", pem, QStringLiteral("sha-256"), changed, false },
        { "a prefix", pem, QStringLiteral("sha-256"), sha256.first(20), false },
        { "one byte more", pem, QStringLiteral("sha-256"), sha256 + '\0', false },
        { "empty digest", pem, QStringLiteral("sha-256"), QByteArray(), false },
        { "another algorithm's digest", pem, QStringLiteral("sha-1"), sha256, false },
        { "unknown algorithm", pem, QStringLiteral("no-such-digest"), sha256, false },
        { "no certificate", QString(), QStringLiteral("sha-256"), sha256, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(certificateMatches(c.pem, { c.algorithm, c.digest }), c.matches) << c.what;

    // As the transport uses it: the description's first fingerprint against the certificate.
    const auto fingerprint = fingerprintOf(
        QStringLiteral("a=fingerprint:SHA-256 %1\r\n").arg(QString::fromLatin1(sha256.toHex(':'))));
    // The line names the algorithm in upper case and the digest in lower case, unlike the table
    // above; the match below must hold all the same.
    ASSERT_TRUE(fingerprint);
    EXPECT_TRUE(certificateMatches(pem, *fingerprint));
}

TEST(RendererMetrics, WindowOfTwoSeconds)
{
    // The window opens at 100.0 s. Frames 1 to 59 arrive from 100.03 to 101.77, all less than two
    // seconds in, so none of them yields a line.
    RendererMetrics metrics(100.0);
    for (int i = 1; i < 60; ++i)
        EXPECT_FALSE(metrics.frameConverted(100.0 + i * 0.03, 1.0, 7, 640, 480));
    const auto line = metrics.frameConverted(102.0, 4.0, 90000, 640, 480);
    // The frame at 102.0 closes the window and counts in it: 60 frames over 2 s give 30.0 fps, and
    // (59 × 1.0 + 4.0) / 60 gives the average of 1.05 ms.
    ASSERT_TRUE(line);
    EXPECT_EQ(
        *line, "renderer fps=30.0 conversionAvgMs=1.05 conversionMaxMs=4.00 rtpTimestamp=90000 size=640x480");

    // After a pause of 5 s the first frame writes a line over the whole 5 s and starts a new window.
    const auto afterPause = metrics.frameConverted(107.0, 2.0, 0xFFFFFFFFu, 8, 8);
    // One frame from 102.0 to 107.0 is 0.2 fps. Average and maximum are both 2.00, so the earlier
    // 4.00 was cleared with the old window. The RTP timestamp is written as a signed 32-bit
    // number, hence -1 for 0xFFFFFFFF.
    ASSERT_TRUE(afterPause);
    EXPECT_EQ(
        *afterPause, "renderer fps=0.2 conversionAvgMs=2.00 conversionMaxMs=2.00 rtpTimestamp=-1 size=8x8");
    // The new window began at 107.0, so a frame one second later is still inside it.
    EXPECT_FALSE(metrics.frameConverted(108.0, 2.0, 0, 8, 8));
}

} // namespace
} // namespace parlor::test
