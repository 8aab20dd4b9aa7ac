// Construction, key handshake and security code of SessionE2EE; sealing and opening traffic are in
// SessionE2EETraffic.cpp.
#include "protocol/e2ee/SessionE2EE.h"

#include "protocol/MessageType.h"
#include "protocol/StrictBase64.h"
#include "protocol/e2ee/CryptoError.h"
#include "protocol/e2ee/CryptoPrimitives.h"
#include "protocol/e2ee/E2eeError.h"

#include <QtEndian>

#include <openssl/crypto.h>

#include <array>

namespace parlor
{

namespace
{

constexpr qsizetype localIdByteCount = 16;
constexpr qsizetype keyNonceLength = crypto::Aes256Gcm::nonceLength;
// GCM ciphertext is as long as its plaintext, so a 32-byte group key wraps to 32 bytes.
constexpr qsizetype wrappedKeyLength = 32;
constexpr qsizetype keyTagLength = crypto::Aes256Gcm::tagLength;

// A label of its own for each purpose keeps a value computed for one from passing as another.
const QByteArray wrapSaltLabel = QByteArrayLiteral("Parlorvine.E2EE.WrapSalt.v1|");
const QByteArray wrapInfoLabel = QByteArrayLiteral("Parlorvine.E2EE.Wrap.v1|");
const QByteArray keyLabel = QByteArrayLiteral("Parlorvine.E2EE.Key.v1|");
const QByteArray readyLabel = QByteArrayLiteral("Parlorvine.E2EE.Ready.v1|");
const QString securityCodeLabel = QStringLiteral("Parlorvine.E2EE.SAS.v2|");

// 31 characters without I, L, O, 0 and 1, which read alike.
constexpr std::string_view securityCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
// The number of four-character codes, so each value below it has exactly one code.
constexpr std::uint32_t securityCodeRange = 31u * 31u * 31u * 31u; // 923521

[[noreturn]] void fail(E2eeError::Code code)
{
    throw E2eeError(code);
}

// Strict Base64 of n bytes is exactly 4 * ceil(n / 3) characters, so a text of any other length
// is refused before anything is decoded.
template <class Text> std::optional<QByteArray> decodeExactly(const Text& text, qsizetype byteCount)
{
    // For 12 bytes this asks for 16 characters, and for 32 bytes 44.
    if (text.size() != 4 * ((byteCount + 2) / 3))
        return std::nullopt;
    std::optional<QByteArray> bytes = decodeStrictBase64(text);
    // The text length leaves the padding open: 44 characters can hold 31, 32 or 33 bytes, so the
    // decoded size is checked too.
    if (!bytes || bytes->size() != byteCount)
        return std::nullopt;
    return bytes;
}

// Sixteen random bytes become 32 uppercase hexadecimal digits.
QString newLocalId()
{
    return QString::fromLatin1(crypto::randomBytes(localIdByteCount).toHex().toUpper());
}

// The 26-byte prefix and the 65-byte point make up the 91 bytes of spkiLength.
QByteArray spkiOf(const crypto::P256PrivateKey& key)
{
    return SessionE2EE::spkiPrefix + key.publicKeyX963();
}

} // namespace

// Members are initialised in the order the class declares them, so m_privateKey must stay declared
// before m_publicKeySPKI, which is computed from it.
SessionE2EE::SessionE2EE(QString sessionCode)
    : m_sessionCode(std::move(sessionCode))
    , m_localID(newLocalId())
    , m_privateKey(crypto::P256PrivateKey::generate())
    , m_publicKeySPKI(spkiOf(m_privateKey))
{
    Q_ASSERT(m_publicKeySPKI.size() == spkiLength);
}

SessionE2EE::~SessionE2EE()
{
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be
    // freed. Keep the key bytes unshared: data() detaches a shared QByteArray, and the wipe would
    // then reach only the new copy.
    if (m_group)
        OPENSSL_cleanse(m_group->bytes.data(), static_cast<size_t>(m_group->bytes.size()));
}

ParlorMessage SessionE2EE::makeHelloMessage() const
{
    ParlorMessage hello = ParlorMessage::outgoing(MessageType::e2eeHello, m_sessionCode);
    E2eePayload payload;
    payload.version = 1;
    payload.senderId = m_localID;
    payload.publicKey = encodeBase64(m_publicKeySPKI);
    hello.e2ee = std::move(payload);
    return hello;
}

ParlorMessage SessionE2EE::handleKeyMessage(const std::optional<E2eePayload>& payload)
{
    if (!payload)
        fail(E2eeError::Code::invalidKeyMessage);
    const E2eePayload& key = *payload;
    if (key.recipientId != m_localID)
        fail(E2eeError::Code::invalidKeyMessage);
    if (key.epoch.isEmpty() || key.senderId.isEmpty() || key.publicKey.isEmpty())
        fail(E2eeError::Code::invalidKeyMessage);
    // A repeat is recognised by epoch, sender id and public key text alone. It returns before the
    // steps below that would clear the replay record and the confirmation.
    if (m_group && key.epoch == m_epoch && key.senderId == m_remoteKeySenderID
        && key.publicKey == m_remotePublicKey)
        return makeReadyMessage();
    // An epoch is left only for a newer one; its key message coming back is a replay.
    if (key.epoch != m_epoch && m_acceptedEpochs.contains(key.epoch))
        fail(E2eeError::Code::invalidKeyMessage);

    // The three fields are checked for shape first, so a malformed message costs no key agreement.
    const std::optional<QByteArray> nonce = decodeExactly(key.nonce, keyNonceLength);
    if (!nonce)
        fail(E2eeError::Code::invalidKeyMessage);
    const std::optional<QByteArray> ciphertext = decodeExactly(key.ciphertext, wrappedKeyLength);
    if (!ciphertext)
        fail(E2eeError::Code::invalidKeyMessage);
    const std::optional<QByteArray> tag = decodeExactly(key.tag, keyTagLength);
    if (!tag)
        fail(E2eeError::Code::invalidKeyMessage);

    const QByteArray wrapKey = deriveWrapKey(key.publicKey, m_localID);
    // Binds the box to its epoch, sender and recipient: a wrapped key moved to another epoch or
    // addressed to another viewer does not authenticate.
    const QByteArray aad
        = keyLabel + key.epoch.toUtf8() + '|' + key.senderId.toUtf8() + '|' + m_localID.toUtf8();
    QByteArray groupKey = crypto::Aes256Gcm(wrapKey).open(*nonce, aad, *ciphertext, *tag);
    if (groupKey.size() != groupKeyLength)
        fail(E2eeError::Code::invalidKeyMessage);

    // Everything that can fail happens before the first field changes.
    GroupKey group { groupKey, crypto::Aes256Gcm(groupKey) };
    // The code and the ready message are built from local values, since the members still describe
    // the previous key here.
    QString securityCode = computeSecurityCode(wrapKey, key.epoch, key.senderId, key.publicKey);
    ParlorMessage ready = readyMessage(groupKey, key.epoch);

    // The old key must be wiped before emplace destroys the object that holds it.
    if (m_group)
        OPENSSL_cleanse(m_group->bytes.data(), static_cast<size_t>(m_group->bytes.size()));
    m_group.emplace(std::move(group));
    m_epoch = key.epoch;
    m_remoteKeySenderID = key.senderId;
    m_remotePublicKey = key.publicKey;
    // The recorded counters belong to the old key. Confirmation has to be earned again through
    // verifyReadyMessage, and until then sealMessage refuses to work.
    m_receivedCounters.clear();
    m_peerConfirmed = false;
    m_securityCode = std::move(securityCode);
    // This entry is what lets the replay test above refuse the epoch once a newer one has replaced
    // it.
    m_acceptedEpochs.insert(key.epoch);
    return ready;
}

ParlorMessage SessionE2EE::makeReadyMessage() const
{
    if (!m_group)
        fail(E2eeError::Code::keyUnavailable);
    return readyMessage(m_group->bytes, m_epoch);
}

// Takes the key and epoch as arguments so that handleKeyMessage can build the reply before it
// stores either.
ParlorMessage SessionE2EE::readyMessage(QByteArrayView groupKey, const QString& epoch) const
{
    ParlorMessage ready = ParlorMessage::outgoing(MessageType::e2eeReady, m_sessionCode);
    E2eePayload payload;
    payload.version = 1;
    payload.epoch = epoch;
    payload.senderId = m_localID;
    payload.proof = encodeBase64(readyProof(groupKey, epoch, m_localID));
    ready.e2ee = std::move(payload);
    return ready;
}

// Used both to make this viewer's proof and to check the peer's. The sender id is part of the
// input, so two ends with the same key still produce different proofs.
QByteArray SessionE2EE::readyProof(QByteArrayView groupKey, const QString& epoch, const QString& senderId)
{
    return crypto::hmacSha256(groupKey, { readyLabel, epoch.toUtf8(), "|", senderId.toUtf8() });
}

bool SessionE2EE::verifyReadyMessage(const std::optional<E2eePayload>& payload)
{
    if (!payload || !m_group)
        return false;
    // A ready left over from an earlier epoch stops here.
    if (payload->epoch != m_epoch)
        return false;
    // Only the sender of the accepted key may confirm it; in particular this viewer's own ready,
    // reflected back by the relay, proves nothing.
    if (payload->senderId.isEmpty() || payload->senderId != m_remoteKeySenderID)
        return false;
    const std::optional<QByteArray> proof = decodeExactly(payload->proof, proofLength);
    if (!proof)
        return false;
    try {
        // Compared in constant time, so that the duration does not tell how many leading bytes
        // matched.
        if (!crypto::constantTimeEquals(
                *proof, readyProof(m_group->bytes, payload->epoch, payload->senderId)))
            return false;
    } catch (const crypto::CryptoError&) {
        // A failing hash counts as an unproven peer, which keeps CryptoError from reaching the
        // caller.
        return false;
    }
    m_peerConfirmed = true;
    return true;
}

QByteArray SessionE2EE::deriveWrapKey(const QString& peerPublicKey, const QString& recipientID) const
{
    const std::optional<QByteArray> decoded = decodeStrictBase64(peerPublicKey);
    // last() below needs at least 65 bytes, so this size test has to come first. From a 91-byte
    // SPKI it skips 26 bytes, from a bare point none.
    if (!decoded || decoded->size() < crypto::P256PrivateKey::x963PointLength)
        fail(E2eeError::Code::invalidPublicKey);
    // The agent may send a whole SPKI or the bare point; both end with the X9.63 point.
    const QByteArrayView point = QByteArrayView(*decoded).last(crypto::P256PrivateKey::x963PointLength);
    // 0x04 marks an uncompressed point. Whether it lies on the curve is checked inside
    // sharedSecret, which throws CryptoError.
    if (point.front() != 0x04)
        fail(E2eeError::Code::invalidPublicKey);
    const QByteArray sharedSecret = m_privateKey.sharedSecret(point);

    // HKDF-SHA256 (RFC 5869) with a single output block, spelled out as the agent computes it.
    const QByteArray inputKeyingMaterial = crypto::sha256(sharedSecret);
    // The session code enters through the salt and the recipient through the info, so the same key
    // pair yields a different wrap key for another session or viewer.
    const QByteArray salt = crypto::sha256(wrapSaltLabel + m_sessionCode.toUtf8());
    const QByteArray info = wrapInfoLabel + recipientID.toUtf8();
    const QByteArray pseudorandomKey = crypto::hmacSha256(salt, inputKeyingMaterial);
    // The byte 0x01 is HKDF's block counter. The first block has no predecessor to chain in, and
    // its 32 bytes are already a whole AES-256 key.
    return crypto::hmacSha256(pseudorandomKey, { info, "\x01" });
}

QString SessionE2EE::computeSecurityCode(QByteArrayView wrapKey, const QString& epoch,
    const QString& senderID, const QString& senderPublicKey) const
{
    // Fixed by role, key sender first: both ends build the same text.
    const QString text = securityCodeLabel + epoch + u'|' + senderID + u'|' + m_localID + u'|'
        + senderPublicKey + u'|' + encodeBase64(m_publicKeySPKI);
    // Keyed with the wrap key, so matching codes need the same key agreement as well as the same
    // ids and public keys.
    const QByteArray mac = crypto::hmacSha256(wrapKey, text.toUtf8());
    // The first four bytes, read as a big-endian number, are reduced to the code range: 1000000
    // becomes 76479.
    return securityCodeForValue(qFromBigEndian<std::uint32_t>(mac.constData()) % securityCodeRange);
}

QString SessionE2EE::securityCodeForValue(std::uint32_t value)
{
    static const std::array<QChar, 31> alphabet = [] {
        std::array<QChar, 31> table {};
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = QLatin1Char(securityCodeAlphabet[i]);
        return table;
    }();
    // Checked in debug builds only; a larger value would lose its highest digits in the loop.
    Q_ASSERT(value < securityCodeRange);
    QString code(securityCodeLength, u'A');
    // Fills from the right, and unused places become A, the digit zero. The value 32 leaves
    // remainder 1 (B), then 1 (B), then zeros, giving "AABB"; the largest, 923520, gives "9999".
    for (qsizetype index = securityCodeLength - 1; index >= 0; --index) {
        code[index] = alphabet[value % 31];
        value /= 31;
    }
    return code;
}

} // namespace parlor
