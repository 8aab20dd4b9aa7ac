#pragma once

#include "protocol/E2eePayload.h"

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

#include <memory>
#include <optional>

namespace parlor::test
{

// The agent's side of session encryption, written from the wire description with raw OpenSSL
// calls and sharing no code with SessionE2EE: its own key pair, its own HKDF (OpenSSL's HKDF KDF
// rather than step-by-step HMAC), its own Base64 (Qt's lenient decoder) and its own header text.
// A misreading of a label, a byte order or a layout on either side makes the tests fail.
class IndependentAgent
{
public:
    enum class KeyForm { spki, barePoint };

    explicit IndependentAgent(
        QString sessionCode, QString agentId = QStringLiteral("A9E7C0DE5EED00112233445566778899"));
    ~IndependentAgent();

    const QString& agentId() const { return m_agentId; }
    const QByteArray& groupKey() const { return m_groupKey; }
    QString publicKeyText(KeyForm form) const;

    // A new group key (and a new epoch name for it): what the agent does on a rekey.
    void newGroupKey(QString epoch);
    const QString& epoch() const { return m_epoch; }

    // The agent's P-256 + HKDF-SHA256 wrap key for the viewer of this hello.
    QByteArray wrapKeyFor(const E2eePayload& hello) const;

    // "e2ee_key" for the viewer that sent `hello`, with the current group key and epoch.
    E2eePayload keyMessageFor(const E2eePayload& hello, KeyForm form = KeyForm::spki) const;

    // The proof the agent expects from the viewer, and the agent's own ready.
    QByteArray readyProof(const QString& epoch, const QString& senderId) const;
    E2eePayload readyMessage() const;

    // The security code as the agent computes it for the viewer of this hello.
    QString securityCodeFor(const E2eePayload& hello, KeyForm form = KeyForm::spki) const;

    struct Sealed {
        QByteArray ciphertext;
        QByteArray tag;
    };
    // Seals like the agent does for one sender id, counter and stream, under `epoch` (default:
    // the current one) and the current group key.
    Sealed seal(const QByteArray& plaintext, const QString& senderId, qint64 counter, const QString& stream,
        const QString& epoch = {}) const;
    // Opens a sealed "e2ee_data" payload of the viewer; empty optional when it does not authenticate.
    std::optional<QByteArray> openFromViewer(const E2eePayload& data) const;

    // The frame bytes with `plaintext` sealed into the version-1 video envelope.
    // `header` is a header of 32, 40 or 44 bytes whose length field this fills in.
    QByteArray sealVideoFrame(QByteArray header, const QByteArray& plaintext, quint64 counter) const;

    // "video|..." as the agent writes it, from the raw header bytes.
    static QString videoHeaderText(const QByteArray& header);

private:
    QString m_sessionCode;
    QString m_agentId;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> m_key;
    QByteArray m_groupKey;
    QString m_epoch;
};

} // namespace parlor::test
