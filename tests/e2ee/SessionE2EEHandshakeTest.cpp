/*
 * Runs the viewer's SessionE2EE through its handshake against IndependentAgent. The path is hello
 * from the viewer, key message from the agent, ready from the viewer, then the agent's ready,
 * which confirms the peer and allows sealing. The tests cover the honest path, refused key and
 * ready messages, repeats, and the move to a new epoch. Refusals are checked by comparing state
 * snapshots from before and after. Since the agent makes messages from its current key and epoch,
 * tests that replay older ones create them before calling newGroupKey.
 */
#include "protocol/e2ee/SessionE2EE.h"

#include "e2ee/E2eeTestSupport.h"
#include "e2ee/IndependentAgent.h"
#include "protocol/ParlorMessageCoding.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace parlor;
using parlor::test::IndependentAgent;
using parlor::test::Outcome;
using parlor::test::outcomeOf;
using parlor::test::StateSnapshot;
using Code = E2eeError::Code;
using KeyForm = IndependentAgent::KeyForm;

namespace
{

const QString sessionCode = QStringLiteral("Q7K2M9");
const QString alphabet = QStringLiteral("ABCDEFGHJKMNPQRSTUVWXYZ23456789");

// googletest builds a new fixture for each test, so viewer and agent begin without a shared group
// key. Both take the same session code because it enters the wrap key's salt; with different codes
// the key message would not open.
class Handshake : public ::testing::Test
{
protected:
    // The hello is built anew on each call but stays equal, as it depends on the viewer's fixed id
    // and key.
    E2eePayload hello() const { return *viewer.makeHelloMessage().e2ee; }
    E2eePayload keyMessage(KeyForm form = KeyForm::spki) const { return agent.keyMessageFor(hello(), form); }

    void accept(const E2eePayload& key) { viewer.handleKeyMessage(key); }
    // Brings the viewer to the confirmed state with the agent's current epoch, the point from
    // which it can seal messages.
    void confirm()
    {
        accept(keyMessage());
        ASSERT_TRUE(viewer.verifyReadyMessage(agent.readyMessage()));
    }

    SessionE2EE viewer { sessionCode };
    IndependentAgent agent { sessionCode };
};

QString base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// The bytes are a fixed 0x5a pattern, so the malformed cases built with it differ from a valid
// field in length and stay the same in every run.
QString randomBase64(qsizetype length)
{
    return base64(QByteArray(length, '\x5a'));
}

} // namespace

TEST(SessionE2EEConstruction, EachInstanceHasItsOwnIdentityAndKey)
{
    SessionE2EE first(sessionCode);
    SessionE2EE second(sessionCode);
    const QRegularExpression upperHex32("^[0-9A-F]{32}$");
    for (const SessionE2EE* state : { &first, &second }) {
        EXPECT_TRUE(upperHex32.match(state->localID()).hasMatch()) << state->localID().toStdString();
        EXPECT_EQ(state->publicKeySPKI().size(), 91);
        EXPECT_TRUE(state->publicKeySPKI().startsWith(SessionE2EE::spkiPrefix));
        // Byte 26 is the first one after the SPKI header, since 91 minus the 65-byte point is 26;
        // 0x04 marks the point as uncompressed.
        EXPECT_EQ(state->publicKeySPKI().at(26), '\x04');
        // 91 bytes fill 31 groups of three, the last one padded, and each group takes four
        // characters: 124.
        EXPECT_EQ(base64(state->publicKeySPKI()).size(), 124);
        EXPECT_FALSE(state->hasGroupKey());
        EXPECT_FALSE(state->peerConfirmed());
        EXPECT_EQ(state->sendCounter(), 0);
        EXPECT_TRUE(state->securityCode().isEmpty());
    }
    EXPECT_NE(first.localID(), second.localID());
    EXPECT_NE(first.publicKeySPKI(), second.publicKeySPKI());
}

TEST(SessionE2EEConstruction, HelloCarriesTheKeyAndLeavesTheRestEmpty)
{
    SessionE2EE state(sessionCode);
    const ParlorMessage hello = state.makeHelloMessage();
    EXPECT_EQ(hello.type, "e2ee_hello");
    EXPECT_EQ(hello.directSequence, 0);
    EXPECT_EQ(hello.sessionCode, sessionCode);
    ASSERT_TRUE(hello.e2ee);
    // Comparing with a whole payload, not single fields, also proves that epoch, recipient, proof
    // and the rest keep their defaults.
    E2eePayload expected;
    expected.version = 1;
    expected.senderId = state.localID();
    expected.publicKey = base64(state.publicKeySPKI());
    EXPECT_EQ(*hello.e2ee, expected);

    // With the payload taken off, the message must equal a plain outgoing one, so the hello sets
    // nothing else in the envelope.
    ParlorMessage onlyEnvelope = hello;
    onlyEnvelope.e2ee.reset();
    EXPECT_EQ(onlyEnvelope, ParlorMessage::outgoing("e2ee_hello", sessionCode));
    EXPECT_EQ(state.makeHelloMessage(), hello); // changes nothing
    // The empty epoch has to appear in the JSON as an empty string instead of being dropped.
    EXPECT_TRUE(encodeParlorMessage(hello)->contains(R"("epoch":"","senderId":")"));
}

TEST_F(Handshake, BothEndsAgreeWithTheIndependentAgent)
{
    // Each key form gets a new viewer, so the second pass cannot succeed on state left by the
    // first.
    for (KeyForm form : { KeyForm::spki, KeyForm::barePoint }) {
        SCOPED_TRACE(form == KeyForm::spki ? "agent key as SPKI" : "agent key as bare point");
        SessionE2EE state(sessionCode);
        const E2eePayload stateHello = *state.makeHelloMessage().e2ee;
        const E2eePayload key = agent.keyMessageFor(stateHello, form);

        // Each side combines its own private key with the other's public key, so equal results
        // show that ECDH, salt and info agree.
        EXPECT_EQ(state.deriveWrapKey(key.publicKey, state.localID()), agent.wrapKeyFor(stateHello));

        const ParlorMessage ready = state.handleKeyMessage(key);
        EXPECT_EQ(ready.type, "e2ee_ready");
        EXPECT_EQ(ready.directSequence, 0);
        EXPECT_EQ(ready.sessionCode, sessionCode);
        ASSERT_TRUE(ready.e2ee);
        E2eePayload expectedReady;
        expectedReady.version = 1;
        expectedReady.epoch = agent.epoch();
        expectedReady.senderId = state.localID();
        // The agent computes the proof with its own copy of the group key, so a match shows that
        // the viewer unwrapped the right key.
        expectedReady.proof = base64(agent.readyProof(agent.epoch(), state.localID()));
        EXPECT_EQ(*ready.e2ee, expectedReady);
        EXPECT_EQ(state.makeReadyMessage(), ready);

        EXPECT_TRUE(state.hasGroupKey());
        EXPECT_EQ(state.epoch(), agent.epoch());
        EXPECT_EQ(state.remoteKeySenderID(), agent.agentId());
        EXPECT_EQ(state.remotePublicKey(), key.publicKey);
        // Holding the group key is not enough: the peer counts as confirmed only after its own
        // ready has been verified below.
        EXPECT_FALSE(state.peerConfirmed());

        const QString code = state.securityCode();
        // The security code is already there before the peer is confirmed, and depends on the text
        // form in which the agent sent its key.
        EXPECT_EQ(code, agent.securityCodeFor(stateHello, form));
        ASSERT_EQ(code.size(), 4);
        for (QChar c : code)
            EXPECT_TRUE(alphabet.contains(c));

        EXPECT_TRUE(state.verifyReadyMessage(agent.readyMessage()));
        EXPECT_TRUE(state.peerConfirmed());
    }
}

TEST_F(Handshake, MalformedKeyMessagesAreRefusedAndChangeNothing)
{
    // A valid point that is not the agent's: the wrap keys differ and the box fails to open.
    const QString strangerKey = IndependentAgent(sessionCode).publicKeyText(KeyForm::spki);

    struct Case {
        const char* name;
        // Takes the optional itself, not the payload, so that a case can remove the payload
        // altogether.
        std::function<void(std::optional<E2eePayload>&)> change;
        Outcome expected;
    };
    const auto invalidKey = Outcome::e2ee(Code::invalidKeyMessage);
    const auto invalidPublicKey = Outcome::e2ee(Code::invalidPublicKey);
    // The expected outcome shows how far a message gets. Missing or wrongly sized fields give
    // invalidKeyMessage, a public key text that does not decode to an accepted form gives
    // invalidPublicKey, and well-formed input that fails on the curve or at the tag gives
    // CryptoError. Base64 must be strict: 11 bytes encode to 16 characters with one "=", and
    // dropping it is refused. The 0xfb bytes are chosen because their encoding contains "+", which
    // the URL-safe alphabet writes as "-".
    const Case cases[] = {
        { "no payload", [](auto& k) { k.reset(); }, invalidKey },
        { "for another viewer", [](auto& k) { k->recipientId = "00000000000000000000000000000000"; },
            invalidKey },
        { "recipient in lower case", [](auto& k) { k->recipientId = k->recipientId.toLower(); }, invalidKey },
        { "empty epoch", [](auto& k) { k->epoch.clear(); }, invalidKey },
        { "empty sender", [](auto& k) { k->senderId.clear(); }, invalidKey },
        { "empty public key", [](auto& k) { k->publicKey.clear(); }, invalidKey },
        { "11-byte nonce", [](auto& k) { k->nonce = randomBase64(11); }, invalidKey },
        { "13-byte nonce", [](auto& k) { k->nonce = randomBase64(13); }, invalidKey },
        { "nonce missing its padding", [](auto& k) { k->nonce = randomBase64(11).chopped(1); }, invalidKey },
        { "31-byte ciphertext", [](auto& k) { k->ciphertext = randomBase64(31).toLatin1(); }, invalidKey },
        { "33-byte ciphertext", [](auto& k) { k->ciphertext = randomBase64(33).toLatin1(); }, invalidKey },
        { "15-byte tag", [](auto& k) { k->tag = randomBase64(15).toLatin1(); }, invalidKey },
        { "tag with a line break", [](auto& k) { k->tag = k->tag.left(8) + '\n' + k->tag.mid(8); },
            invalidKey },
        { "URL-safe Base64 ciphertext",
            [](auto& k) { k->ciphertext = base64(QByteArray(32, '\xfb')).replace('+', '-').toLatin1(); },
            invalidKey },
        { "public key not Base64", [](auto& k) { k->publicKey = "not base64!"; }, invalidPublicKey },
        { "public key of 64 bytes", [](auto& k) { k->publicKey = base64(QByteArray(64, '\x04')); },
            invalidPublicKey },
        { "compressed point",
            [](auto& k) { k->publicKey = base64(QByteArray(1, '\x02') + QByteArray(64, '\x11')); },
            invalidPublicKey },
        { "point not on the curve",
            [](auto& k) {
                // The last 65 bytes of the SPKI are the bare point, itself an accepted form. With
                // one bit of Y flipped it passes the shape checks and fails only as a point.
                QByteArray point = QByteArray::fromBase64(k->publicKey.toLatin1()).right(65);
                point[64] = static_cast<char>(point[64] ^ 0x01);
                k->publicKey = base64(point);
            },
            Outcome::crypto() },
        { "another agent's key", [&](auto& k) { k->publicKey = strangerKey; }, Outcome::crypto() },
        { "epoch changed after wrapping", [](auto& k) { k->epoch += "x"; }, Outcome::crypto() },
        { "sender changed after wrapping", [](auto& k) { k->senderId += "x"; }, Outcome::crypto() },
        { "tampered ciphertext",
            [](auto& k) {
                QByteArray bytes = QByteArray::fromBase64(k->ciphertext);
                bytes[0] = static_cast<char>(bytes[0] ^ 0x80);
                k->ciphertext = base64(bytes).toLatin1();
            },
            Outcome::crypto() },
    };

    // The second pass starts from a confirmed earlier epoch, which shows that a refused message
    // does not disturb a key already in use.
    for (bool withEarlierKey : { false, true }) {
        SCOPED_TRACE(withEarlierKey ? "while a key is held" : "before any key");
        SessionE2EE state(sessionCode);
        const E2eePayload stateHello = *state.makeHelloMessage().e2ee;
        if (withEarlierKey) {
            IndependentAgent earlier(sessionCode, "EARLIER");
            // The name must differ from the agent's epoch-1, so that the valid message below
            // counts as a new epoch.
            earlier.newGroupKey("epoch-0");
            state.handleKeyMessage(earlier.keyMessageFor(stateHello));
            ASSERT_TRUE(state.verifyReadyMessage(earlier.readyMessage()));
        }
        const E2eePayload valid = agent.keyMessageFor(stateHello);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Starts again from the valid payload, so each case carries only its own change.
            std::optional<E2eePayload> payload = valid;
            c.change(payload);
            const StateSnapshot before(state);
            EXPECT_EQ(outcomeOf([&] { state.handleKeyMessage(payload); }), c.expected);
            EXPECT_EQ(StateSnapshot(state), before);
        }
        // Nothing of the refused messages stuck: the real one is still accepted.
        state.handleKeyMessage(valid);
        EXPECT_EQ(state.epoch(), agent.epoch());
        EXPECT_TRUE(state.verifyReadyMessage(agent.readyMessage()));
    }
}

TEST_F(Handshake, RepeatedKeyMessageChangesNothing)
{
    // Kept in a variable because a second keyMessage() would draw a new nonce; the repeat here is
    // exact.
    const E2eePayload key = keyMessage();
    const ParlorMessage firstReady = viewer.handleKeyMessage(key);
    ASSERT_TRUE(viewer.verifyReadyMessage(agent.readyMessage()));
    // Leaves counter 4 in the replay record, so that a reset by the repeated key message would
    // show.
    const auto sealed = agent.seal("{\"type\":\"x\"}", agent.agentId(), 4, "json");
    viewer.openData(sealed.ciphertext, sealed.tag, agent.agentId(), 4, "json");

    const StateSnapshot before(viewer);
    EXPECT_EQ(viewer.handleKeyMessage(key), firstReady);
    EXPECT_EQ(StateSnapshot(viewer), before);
    EXPECT_TRUE(viewer.peerConfirmed());
    // The snapshot tells only whether the record is empty, so the counter itself is checked here.
    EXPECT_EQ(viewer.receivedCounters().lastAccepted(agent.agentId(), "json"), 4);
}

TEST_F(Handshake, NewEpochNeedsItsOwnReadyAndKeepsTheSendCounter)
{
    confirm();
    // Two sealed messages bring the send counter to 2, which the change of epoch must then
    // preserve.
    viewer.sealMessage(ParlorMessage::outgoing("input_event", sessionCode));
    viewer.sealMessage(ParlorMessage::outgoing("input_event", sessionCode));
    // Taken before newGroupKey, because readyMessage() uses the agent's current key and epoch.
    const E2eePayload oldReady = agent.readyMessage();
    const auto sealed = agent.seal("{}", agent.agentId(), 1, "json");
    viewer.openData(sealed.ciphertext, sealed.tag, agent.agentId(), 1, "json");

    agent.newGroupKey("epoch-2");
    const ParlorMessage ready = viewer.handleKeyMessage(keyMessage());
    EXPECT_EQ(ready.e2ee->epoch, "epoch-2");
    EXPECT_EQ(viewer.epoch(), "epoch-2");
    EXPECT_FALSE(viewer.peerConfirmed());
    // The two directions differ: the viewer's send counter runs on, while the received counters
    // start afresh with the new group key.
    EXPECT_EQ(viewer.sendCounter(), 2);
    EXPECT_TRUE(viewer.receivedCounters().isEmpty());
    // The new epoch is not confirmed yet, so sealing is refused even though the previous one was.
    EXPECT_EQ(outcomeOf([&] { viewer.sealMessage(ParlorMessage::outgoing("input_event", sessionCode)); }),
        Outcome::e2ee(Code::keyUnavailable));

    EXPECT_FALSE(viewer.verifyReadyMessage(oldReady)); // ready of the older epoch
    EXPECT_FALSE(viewer.peerConfirmed());
    EXPECT_TRUE(viewer.verifyReadyMessage(agent.readyMessage()));
    // The counter is 3, not 4: the refused attempt above used up no number.
    EXPECT_EQ(viewer.sealMessage(ParlorMessage::outgoing("input_event", sessionCode)).e2ee->counter, 3);
}

TEST_F(Handshake, KeyMessageOfASupersededEpochIsRefused)
{
    // Made before the agent moves on, so it really carries the old epoch and the old group key.
    const E2eePayload first = keyMessage();
    accept(first);
    agent.newGroupKey("epoch-2");
    const E2eePayload second = keyMessage();
    accept(second);
    ASSERT_TRUE(viewer.verifyReadyMessage(agent.readyMessage()));
    // Counter 9 is on record when the old key message returns. Had the record been emptied, the
    // same packet would be accepted a second time.
    const auto sealed = agent.seal("{}", agent.agentId(), 9, "json");
    viewer.openData(sealed.ciphertext, sealed.tag, agent.agentId(), 9, "json");

    // The relay plays the first key message back: it must neither bring the old key back nor
    // empty the replay record.
    const StateSnapshot before(viewer);
    EXPECT_EQ(outcomeOf([&] { viewer.handleKeyMessage(first); }), Outcome::e2ee(Code::invalidKeyMessage));
    EXPECT_EQ(StateSnapshot(viewer), before);
    EXPECT_EQ(outcomeOf([&] { viewer.openData(sealed.ciphertext, sealed.tag, agent.agentId(), 9, "json"); }),
        Outcome::e2ee(Code::replayedPacket));
    // Sealed with the agent's second key, so its opening also shows that the viewer still holds
    // that key.
    const auto next = agent.seal("{}", agent.agentId(), 10, "json");
    EXPECT_EQ(outcomeOf([&] { viewer.openData(next.ciphertext, next.tag, agent.agentId(), 10, "json"); }),
        Outcome::success());

    // The current epoch's own message is still a harmless repeat.
    EXPECT_EQ(outcomeOf([&] { viewer.handleKeyMessage(second); }), Outcome::success());
    EXPECT_TRUE(viewer.peerConfirmed());
}

TEST_F(Handshake, ReadyIsAcceptedOnlyFromTheKeySenderWithTheRightProof)
{
    EXPECT_FALSE(viewer.verifyReadyMessage(agent.readyMessage())); // no group key yet
    const ParlorMessage ownReady = viewer.handleKeyMessage(keyMessage());

    // Starts from a ready that would be accepted and applies one change, so a refusal can be
    // traced to that change.
    const auto changed = [&](std::function<void(E2eePayload&)> change) {
        E2eePayload ready = agent.readyMessage();
        change(ready);
        return ready;
    };
    const QString otherId = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    struct Case {
        const char* name;
        std::optional<E2eePayload> payload;
    };
    // In the two cases with a changed sender the proof is recomputed for the new id and is
    // genuine, so only the comparison with the key sender can refuse them. The viewer's own ready
    // is likewise a correct proof under the shared group key, and must not confirm the peer when
    // sent back.
    const Case refused[] = {
        { "no payload", std::nullopt },
        { "this viewer's own ready reflected back", ownReady.e2ee },
        { "valid proof for another sender id", changed([&](auto& r) {
             r.senderId = otherId, r.proof = base64(agent.readyProof(agent.epoch(), otherId));
         }) },
        { "empty sender", changed([&](auto& r) {
             r.senderId.clear(), r.proof = base64(agent.readyProof(agent.epoch(), ""));
         }) },
        { "other epoch", changed([](auto& r) { r.epoch = "epoch-0"; }) },
        { "proof not Base64", changed([](auto& r) { r.proof = "*"; }) },
        { "proof one byte short", changed([](auto& r) {
             r.proof = base64(QByteArray::fromBase64(r.proof.toLatin1()).chopped(1));
         }) },
        { "proof with a flipped bit", changed([](auto& r) {
             QByteArray proof = QByteArray::fromBase64(r.proof.toLatin1());
             // Byte 31 is the last of the 32-byte proof, so a comparison that stopped early would
             // miss the change.
             proof[31] = static_cast<char>(proof[31] ^ 1);
             r.proof = base64(proof);
         }) },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(viewer.verifyReadyMessage(c.payload));
        EXPECT_FALSE(viewer.peerConfirmed());
    }
    // The untouched ready still works after all the refusals, so a failed attempt does not block a
    // later good one.
    EXPECT_TRUE(viewer.verifyReadyMessage(agent.readyMessage()));
    // A bad ready after confirmation does not take the confirmation back.
    EXPECT_FALSE(viewer.verifyReadyMessage(refused[1].payload));
    EXPECT_TRUE(viewer.peerConfirmed());
}

TEST_F(Handshake, ReadyMessageNeedsAGroupKey)
{
    // Without a group key there is nothing to compute the proof with, so the call throws instead
    // of returning an empty ready.
    EXPECT_EQ(outcomeOf([&] { viewer.makeReadyMessage(); }), Outcome::e2ee(Code::keyUnavailable));
}

TEST(SessionE2EESecurityCode, DigitsAreBase31MostSignificantFirst)
{
    EXPECT_EQ(SessionE2EE::securityCodeForValue(0), "AAAA");
    EXPECT_EQ(SessionE2EE::securityCodeForValue(1), "AAAB");
    EXPECT_EQ(SessionE2EE::securityCodeForValue(31), "AABA");
    // 30 times 29791 puts 30 in the leading digit and zeros in the rest; digit 30 is the last
    // symbol, "9".
    EXPECT_EQ(SessionE2EE::securityCodeForValue(30 * 31 * 31 * 31), "9AAA");
    // 923520 is the largest value, 31 to the fourth power minus one, so every digit is 30.
    EXPECT_EQ(SessionE2EE::securityCodeForValue(923520), "9999");
}

// Changes one input at a time: the wrap key, the epoch, the agent's id and the agent's public key.
// The last entry repeats the arguments on another instance, whose own id and key differ, so the
// viewer's side must enter the code as well.
TEST(SessionE2EESecurityCode, DependsOnEveryInputInItsRoleOrder)
{
    SessionE2EE state(sessionCode);
    const QByteArray wrapKey(32, '\x11');
    const QString base = state.computeSecurityCode(wrapKey, "e", "agent", "pub");
    EXPECT_EQ(state.computeSecurityCode(wrapKey, "e", "agent", "pub"), base);
    // Each change moves the code with probability 1 - 1/923521; these particular ones do.
    QStringList codes { base, state.computeSecurityCode(QByteArray(32, '\x12'), "e", "agent", "pub"),
        state.computeSecurityCode(wrapKey, "f", "agent", "pub"),
        state.computeSecurityCode(wrapKey, "e", "agent2", "pub"),
        state.computeSecurityCode(wrapKey, "e", "agent", "pub2"),
        SessionE2EE(sessionCode).computeSecurityCode(wrapKey, "e", "agent", "pub") };
    // Six entries left after removing duplicates means that no two inputs gave the same code.
    codes.removeDuplicates();
    EXPECT_EQ(codes.size(), 6);
}
