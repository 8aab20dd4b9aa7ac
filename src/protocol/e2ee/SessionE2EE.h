#pragma once

#include "protocol/E2eePayload.h"
#include "protocol/ParlorMessage.h"
#include "protocol/e2ee/Aes256Gcm.h"
#include "protocol/e2ee/P256PrivateKey.h"
#include "protocol/e2ee/ReplayRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <optional>

namespace parlor
{

// The end-to-end encryption state of one support session with the agent. The agent creates the
// session's group key (named by an epoch) and sends it wrapped for this viewer in "e2ee_key"; the
// wrap key comes from P-256 key agreement between this instance's key and the agent's, then
// HKDF-SHA256. Both ends prove they hold the group key with "e2ee_ready" and show a four-character
// security code derived from the wrap key. Messages and video frames are then sealed with the group
// key (AES-256-GCM) under counter nonces, with a replay record per sender and stream.
//
// Every label, separator and byte layout here is shared with the agent: change none of them.
//
// Owned and called by the connection only, one call at a time; there is no lock. Operations that
// throw leave the state as it was. Errors are E2eeError and crypto::CryptoError.
class SessionE2EE final
{
public:
    static constexpr qsizetype spkiLength = 91;
    static constexpr qsizetype groupKeyLength = 32;
    static constexpr qsizetype proofLength = 32;
    static constexpr qsizetype videoEnvelopeOverhead = 25; // version byte, 8-byte counter, tag
    static constexpr std::uint8_t videoEnvelopeVersion = 1;
    static constexpr qsizetype securityCodeLength = 4;
    // The DER SubjectPublicKeyInfo prefix of an id-ecPublicKey / prime256v1 key (RFC 5480).
    static inline const QByteArray spkiPrefix
        = QByteArray::fromHex("3059301306072a8648ce3d020106082a8648ce3d030107034200");
    static inline const QString jsonStream = QStringLiteral("json");
    static inline const QString videoSenderId = QStringLiteral("client");

    // Draws a new key pair and `localID`. Fails only if the system has no usable random source.
    explicit SessionE2EE(QString sessionCode);
    ~SessionE2EE();
    SessionE2EE(const SessionE2EE&) = delete;
    SessionE2EE& operator=(const SessionE2EE&) = delete;

    // --- Handshake ---

    // "e2ee_hello" announcing this instance's public key, to be sent in clear.
    ParlorMessage makeHelloMessage() const;

    // Accepts the agent's wrapped group key and returns this viewer's "e2ee_ready" to send back.
    // A repeat of the accepted key message returns the same ready and changes nothing. A key
    // message for an epoch this instance has already moved past is refused (a replay would
    // otherwise bring the old key back and empty the replay record).
    ParlorMessage handleKeyMessage(const std::optional<E2eePayload>& payload);

    // This viewer's "e2ee_ready" for the current group key; throws keyUnavailable without one.
    ParlorMessage makeReadyMessage() const;

    // True when the payload is the key sender's ready proof for the current epoch; then the peer
    // counts as confirmed and sealing becomes possible. Never throws. This viewer's own ready
    // reflected back by the relay is not a confirmation.
    bool verifyReadyMessage(const std::optional<E2eePayload>& payload);

    // The 32-byte key that wraps the group key for `recipientID`: ECDH with the peer's key (Base64
    // of an SPKI or of a bare X9.63 point; its last 65 bytes are used), then HKDF-SHA256.
    QByteArray deriveWrapKey(const QString& peerPublicKey, const QString& recipientID) const;

    // Four characters of "ABCDEFGHJKMNPQRSTUVWXYZ23456789" that both ends show.
    QString computeSecurityCode(QByteArrayView wrapKey, const QString& epoch, const QString& senderID,
        const QString& senderPublicKey) const;

    // The code for a value below 31^4: base-31 digits, most significant first.
    static QString securityCodeForValue(std::uint32_t value);

    // --- Traffic ---

    // The "e2ee_data" message that carries `message` sealed with the group key. Throws
    // keyUnavailable until the agent's ready for the current key was verified, and a ParlorError
    // when the message has no JSON form (a non-finite number); the counter then stays.
    ParlorMessage sealMessage(const ParlorMessage& message);

    // Opens one sealed message of `senderId` on `stream` ("json" for "e2ee_data"). Throws
    // keyUnavailable (no group key, counter below 1), replayedPacket, or crypto::CryptoError when
    // the box does not authenticate. Only success touches the replay record.
    QByteArray openData(QByteArrayView ciphertext, QByteArrayView tag, const QString& senderId,
        qint64 counter, const QString& stream);

    // Opens an encrypted binary video frame and returns it rebuilt around the plaintext payload.
    // Decrypts in place when the caller hands over the only reference to the bytes (std::move);
    // otherwise writes into one new buffer. Throws invalidVideoEnvelope or what openData throws.
    QByteArray openVideoFrame(QByteArray frameBytes);

    // --- State, for the connection and for tests ---

    const QString& sessionCode() const { return m_sessionCode; }
    const QString& localID() const { return m_localID; }
    const QByteArray& publicKeySPKI() const { return m_publicKeySPKI; }
    bool hasGroupKey() const { return m_group.has_value(); }
    const QString& epoch() const { return m_epoch; }
    const QString& remoteKeySenderID() const { return m_remoteKeySenderID; }
    const QString& remotePublicKey() const { return m_remotePublicKey; }
    bool peerConfirmed() const { return m_peerConfirmed; }
    qint64 sendCounter() const { return m_sendCounter; }
    const ReplayRecord& receivedCounters() const { return m_receivedCounters; }
    const QString& securityCode() const { return m_securityCode; }

private:
    struct GroupKey {
        QByteArray bytes;
        crypto::Aes256Gcm cipher;
    };

    static QByteArray readyProof(QByteArrayView groupKey, const QString& epoch, const QString& senderId);
    ParlorMessage readyMessage(QByteArrayView groupKey, const QString& epoch) const;
    QByteArray dataAuthenticatedData(const QString& senderId, qint64 counter, const QString& stream) const;
    // openData's checks and decryption, writing the plaintext to `plaintextOut` (which may be the
    // ciphertext itself); the replay record is updated only when the box authenticates.
    void openInto(QByteArrayView ciphertext, QByteArrayView tag, const QString& senderId, qint64 counter,
        const QString& stream, char* plaintextOut);

    const QString m_sessionCode;
    const QString m_localID;
    const crypto::P256PrivateKey m_privateKey;
    const QByteArray m_publicKeySPKI;
    std::optional<GroupKey> m_group;
    QString m_epoch;
    QString m_remoteKeySenderID;
    QString m_remotePublicKey;
    bool m_peerConfirmed = false;
    qint64 m_sendCounter = 0;
    ReplayRecord m_receivedCounters;
    QString m_securityCode;
    QSet<QString> m_acceptedEpochs; // every epoch this instance has accepted a key for
};

} // namespace parlor
