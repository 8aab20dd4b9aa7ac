// Sealed traffic: SessionE2EE::openData and openVideoFrame on what an agent sealed under the
// session's key (the independent agent of the e2ee tests seals the input), then the plaintext
// parsers; and the same calls on bytes nobody sealed, which must be refused cleanly.
//
// First input byte: 0 the rest is a message text to seal, 1 a plaintext video frame to seal,
// 2 a frame as received (unsealed), 3 an "e2ee_data" message as received.

#include "FuzzSupport.h"
#include "MessageChecks.h"
#include "e2ee/IndependentAgent.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/ParlorVideoFrame.h"
#include "protocol/StrictBase64.h"
#include "protocol/e2ee/CryptoError.h"
#include "protocol/e2ee/E2eeError.h"
#include "protocol/e2ee/SessionE2EE.h"

namespace
{

using namespace parlor;

struct Session {
    const QString code = QStringLiteral("482913");
    SessionE2EE viewer { code };
    test::IndependentAgent agent { code };
    quint64 counter = 0;

    Session()
    {
        viewer.handleKeyMessage(agent.keyMessageFor(*viewer.makeHelloMessage().e2ee));
        FUZZ_CHECK(viewer.verifyReadyMessage(agent.readyMessage()));
    }
};

// One keyed session for the whole run: a handshake per input would cost more than the opening.
// Counters only rise, so the replay record never refuses a fresh seal.
Session& session()
{
    static Session instance;
    return instance;
}

template <class F> bool refusedCleanly(F&& operation)
{
    try {
        operation();
    } catch (const E2eeError&) {
        return true;
    } catch (const crypto::CryptoError&) {
        return true;
    }
    return false;
}

void sealedMessage(QByteArrayView plaintext)
{
    Session& s = session();
    const qint64 counter = qint64(++s.counter);
    const QByteArray text = plaintext.toByteArray();
    const auto sealed = s.agent.seal(text, s.agent.agentId(), counter, SessionE2EE::jsonStream);
    const QByteArray opened = s.viewer.openData(
        sealed.ciphertext, sealed.tag, s.agent.agentId(), counter, SessionE2EE::jsonStream);
    FUZZ_CHECK(opened == text);
    // The same box again is a replay.
    FUZZ_CHECK(refusedCleanly([&] {
        s.viewer.openData(sealed.ciphertext, sealed.tag, s.agent.agentId(), counter, SessionE2EE::jsonStream);
    }));
    fuzz::checkMessageText(opened);
}

void sealedFrame(QByteArrayView bytes)
{
    const std::optional<ParlorVideoFrame> frame = parseVideoFrame(bytes);
    if (!frame)
        return;
    Session& s = session();
    const QByteArray sealed = s.agent.sealVideoFrame(frame->header, frame->payload, ++s.counter);
    const QByteArray opened = s.viewer.openVideoFrame(sealed);
    FUZZ_CHECK(opened == rebuildVideoFrame(*frame, frame->payload));
    const std::optional<ParlorVideoFrame> reparsed = parseVideoFrame(opened);
    FUZZ_CHECK(reparsed == frame);
    // A flipped bit anywhere in the sealed payload is refused.
    QByteArray tampered = s.agent.sealVideoFrame(frame->header, frame->payload, ++s.counter);
    const qsizetype at
        = frame->header.size() + qsizetype(s.counter % quint64(tampered.size() - frame->header.size()));
    tampered[at] = char(tampered[at] ^ 0x20);
    FUZZ_CHECK(refusedCleanly([&] { s.viewer.openVideoFrame(tampered); }));
}

void receivedFrame(QByteArrayView bytes)
{
    // Nobody sealed these bytes, so they can only be refused.
    FUZZ_CHECK(refusedCleanly([&] { session().viewer.openVideoFrame(bytes.toByteArray()); }));
}

void receivedData(QByteArrayView text)
{
    const std::optional<ParlorMessage> message = decodeParlorMessage(text);
    if (!message || !message->e2ee)
        return;
    const E2eePayload& payload = *message->e2ee;
    const QByteArray ciphertext = decodeStrictBase64(payload.ciphertext).value_or(QByteArray());
    const QByteArray tag = decodeStrictBase64(payload.tag).value_or(QByteArray());
    FUZZ_CHECK(refusedCleanly([&] {
        session().viewer.openData(
            ciphertext, tag, payload.senderId, payload.counter, SessionE2EE::jsonStream);
    }));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView rest = fuzz::bytesOf(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        sealedMessage(rest);
        break;
    case 1:
        sealedFrame(rest);
        break;
    case 2:
        receivedFrame(rest);
        break;
    default:
        receivedData(rest);
        break;
    }
    // What the far side can make the replay record keep, over the whole run.
    FUZZ_CHECK(session().viewer.receivedCounters().senderCount() <= ReplayRecord::maximumSenders);
    return 0;
}
