/*
 * Plays the agent's end of the handshake so that the viewer's code can be checked against a second
 * implementation. An E2eePayload hello goes through ECDH and HKDF to a wrap key, which seals the
 * group key for that viewer and also keys the security code. The group key then authenticates
 * ready proofs and seals JSON data and video frames. Epoch and group key change together in
 * newGroupKey, and later messages use whichever pair is current. OpenSSL failures throw, except in
 * gcmDecrypt, where a failure is an empty result.
 */
#include "e2ee/IndependentAgent.h"

#include <QStringList>
#include <QtEndian>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace parlor::test
{

namespace
{

// Throws std::runtime_error, which outcomeOf does not catch, so a failure in this helper code
// cannot pass for an expected E2eeError or CryptoError.
void require(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(what);
}

const unsigned char* u8(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

QByteArray sha256Of(const QByteArray& data)
{
    unsigned char out[32];
    size_t length = 0;
    require(EVP_Q_digest(
                nullptr, "SHA256", nullptr, data.constData(), static_cast<size_t>(data.size()), out, &length),
        "digest");
    return QByteArray(reinterpret_cast<const char*>(out), 32);
}

QByteArray hmacOf(const QByteArray& key, const QByteArray& data)
{
    unsigned char out[32];
    size_t length = 0;
    require(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.constData(),
                static_cast<size_t>(key.size()), u8(data), static_cast<size_t>(data.size()), out, sizeof out,
                &length),
        "hmac");
    return QByteArray(reinterpret_cast<const char*>(out), 32);
}

// Runs HKDF extract and expand in one call and returns 32 bytes, the size of an AES-256 key.
QByteArray hkdfSha256(const QByteArray& ikm, const QByteArray& salt, const QByteArray& info)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can go at once.
    EVP_KDF_free(kdf);
    char digest[] = "SHA256";
    // The parameters store pointers, not copies: digest, ikm, salt and info must stay alive until
    // EVP_KDF_derive returns. The casts only satisfy the non-const signature; the derivation reads
    // these buffers.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.constData()), static_cast<size_t>(ikm.size())),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.constData()), static_cast<size_t>(salt.size())),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, const_cast<char*>(info.constData()), static_cast<size_t>(info.size())),
        OSSL_PARAM_construct_end(),
    };
    unsigned char out[32];
    const int ok = EVP_KDF_derive(context, out, sizeof out, params);
    // Freed before the check so that a throw does not leak the context.
    EVP_KDF_CTX_free(context);
    require(ok == 1, "hkdf");
    return QByteArray(reinterpret_cast<const char*>(out), 32);
}

struct GcmResult {
    QByteArray ciphertext;
    QByteArray tag;
};

GcmResult gcmEncrypt(
    const QByteArray& key, const QByteArray& nonce, const QByteArray& aad, const QByteArray& plaintext)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // GCM does not pad, so the ciphertext is exactly as long as the plaintext; the 16-byte tag is
    // kept apart.
    GcmResult result { QByteArray(plaintext.size(), '\0'), QByteArray(16, '\0') };
    int length = 0;
    // The nonce must be 12 bytes, GCM's default length, because no other length is set. The update
    // with a null output feeds in the associated data and has to come before the plaintext.
    bool ok = EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, u8(key), u8(nonce)) == 1
        && EVP_EncryptUpdate(context, nullptr, &length, u8(aad), static_cast<int>(aad.size())) == 1
        && EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(result.ciphertext.data()), &length,
               u8(plaintext), static_cast<int>(plaintext.size()))
            == 1;
    unsigned char rest[16];
    // Finalising adds no ciphertext in GCM, but the tag can be read only afterwards.
    ok = ok && EVP_EncryptFinal_ex(context, rest, &length) == 1
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, result.tag.data()) == 1;
    EVP_CIPHER_CTX_free(context);
    require(ok, "gcm encrypt");
    return result;
}

std::optional<QByteArray> gcmDecrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& aad,
    const QByteArray& ciphertext, QByteArray tag)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    QByteArray plaintext(ciphertext.size(), '\0');
    int length = 0;
    unsigned char rest[16];
    // The tag size is checked first because OpenSSL reads 16 bytes from the pointer it is given.
    // The tag is a by-value parameter since the control call wants a non-const pointer.
    const bool ok = tag.size() == 16
        && EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, u8(key), u8(nonce)) == 1
        && EVP_DecryptUpdate(context, nullptr, &length, u8(aad), static_cast<int>(aad.size())) == 1
        && EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plaintext.data()), &length,
               u8(ciphertext), static_cast<int>(ciphertext.size()))
            == 1
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1
        && EVP_DecryptFinal_ex(context, rest, &length) == 1;
    EVP_CIPHER_CTX_free(context);
    // The update has already written plaintext before the final call checks the tag, so those
    // bytes must not leave this function unless every step succeeded.
    if (!ok)
        return std::nullopt;
    return plaintext;
}

// Builds the 12-byte nonce from the first 4 bytes of the sender id's SHA-256 and the counter as 8
// big-endian bytes; counter 1 ends in seven zero bytes and 01. Under one group key a sender must
// not reuse a counter, or the GCM nonce repeats.
QByteArray nonceFor(const QString& senderId, quint64 counter)
{
    QByteArray nonce = sha256Of(senderId.toUtf8()).left(4);
    char big[8];
    qToBigEndian(counter, big);
    return nonce + QByteArray(big, 8);
}

// For counter 7 in epoch-1 from sender client on stream json this gives
// "Parlorvine.E2EE.Data.v1|epoch-1|client|7|json". The multi-argument arg() fills all places in
// one pass, so a "%1" inside a value is not replaced again.
QByteArray dataAad(const QString& epoch, const QString& senderId, qint64 counter, const QString& stream)
{
    return QStringLiteral("Parlorvine.E2EE.Data.v1|%1|%2|%3|%4")
        .arg(epoch, senderId, QString::number(counter), stream)
        .toUtf8();
}

} // namespace

IndependentAgent::IndependentAgent(QString sessionCode, QString agentId)
    : m_sessionCode(std::move(sessionCode))
    , m_agentId(std::move(agentId))
    , m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free)
{
    require(m_key != nullptr, "agent keygen");
    // The agent has a group key from construction on, so key and ready messages can be made
    // straight away.
    newGroupKey(QStringLiteral("epoch-1"));
}

IndependentAgent::~IndependentAgent() = default;

// Overwrites the old key. A test that needs a message of the previous epoch has to create it
// before calling this.
void IndependentAgent::newGroupKey(QString epoch)
{
    m_groupKey = QByteArray(32, '\0');
    require(RAND_bytes(reinterpret_cast<unsigned char*>(m_groupKey.data()), 32) == 1, "rand");
    m_epoch = std::move(epoch);
}

QString IndependentAgent::publicKeyText(KeyForm form) const
{
    // The SPKI form is 91 bytes, a 26-byte header followed by the 65-byte uncompressed point; the
    // other form is that point alone. i2d_PUBKEY allocates the buffer, so it is released with
    // OPENSSL_free.
    if (form == KeyForm::spki) {
        unsigned char* der = nullptr;
        const int length = i2d_PUBKEY(m_key.get(), &der);
        require(length == 91, "agent spki");
        const QByteArray spki(reinterpret_cast<const char*>(der), length);
        OPENSSL_free(der);
        return QString::fromLatin1(spki.toBase64());
    }
    unsigned char point[65];
    size_t length = 0;
    require(
        EVP_PKEY_get_octet_string_param(m_key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length)
                == 1
            && length == 65 && point[0] == 0x04,
        "agent point");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(point), 65).toBase64());
}

QByteArray IndependentAgent::wrapKeyFor(const E2eePayload& hello) const
{
    const QByteArray viewerSpki = QByteArray::fromBase64(hello.publicKey.toLatin1());
    // d2i_PUBKEY advances the pointer it is given, hence the separate cursor.
    const unsigned char* cursor = u8(viewerSpki);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> viewerKey(
        d2i_PUBKEY(nullptr, &cursor, viewerSpki.size()), EVP_PKEY_free);
    require(viewerKey != nullptr, "viewer spki");

    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(m_key.get(), nullptr);
    size_t length = 32;
    unsigned char secret[32];
    const bool ok = EVP_PKEY_derive_init(context) == 1
        && EVP_PKEY_derive_set_peer(context, viewerKey.get()) == 1
        && EVP_PKEY_derive(context, secret, &length) == 1 && length == 32;
    EVP_PKEY_CTX_free(context);
    require(ok, "agent ecdh");

    // The ECDH secret is hashed before it enters HKDF. The salt ties the wrap key to the session
    // code and the info ties it to the viewer's id, so a difference in either gives another key.
    const QByteArray ikm = sha256Of(QByteArray(reinterpret_cast<const char*>(secret), 32));
    const QByteArray salt = sha256Of(("Parlorvine.E2EE.WrapSalt.v1|" + m_sessionCode).toUtf8());
    const QByteArray info = ("Parlorvine.E2EE.Wrap.v1|" + hello.senderId).toUtf8();
    return hkdfSha256(ikm, salt, info);
}

E2eePayload IndependentAgent::keyMessageFor(const E2eePayload& hello, KeyForm form) const
{
    QByteArray nonce(12, '\0');
    require(RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12) == 1, "rand");
    // Epoch, agent id and viewer id are authenticated along with the group key: altering one after
    // wrapping makes the box fail to open. The public key is not listed, but swapping it changes
    // the derived wrap key.
    const QByteArray aad
        = ("Parlorvine.E2EE.Key.v1|" + m_epoch + "|" + m_agentId + "|" + hello.senderId).toUtf8();
    const GcmResult wrapped = gcmEncrypt(wrapKeyFor(hello), nonce, aad, m_groupKey);

    E2eePayload key;
    key.version = 1;
    key.epoch = m_epoch;
    key.senderId = m_agentId;
    key.recipientId = hello.senderId;
    key.publicKey = publicKeyText(form);
    key.nonce = QString::fromLatin1(nonce.toBase64());
    key.ciphertext = wrapped.ciphertext.toBase64();
    key.tag = wrapped.tag.toBase64();
    return key;
}

// Covers the sender id, so one side's proof does not match when presented as the other's.
QByteArray IndependentAgent::readyProof(const QString& epoch, const QString& senderId) const
{
    return hmacOf(m_groupKey, ("Parlorvine.E2EE.Ready.v1|" + epoch + "|" + senderId).toUtf8());
}

E2eePayload IndependentAgent::readyMessage() const
{
    E2eePayload ready;
    ready.version = 1;
    ready.epoch = m_epoch;
    ready.senderId = m_agentId;
    ready.proof = QString::fromLatin1(readyProof(m_epoch, m_agentId).toBase64());
    return ready;
}

QString IndependentAgent::securityCodeFor(const E2eePayload& hello, KeyForm form) const
{
    // The agent's key goes in as text, so `form` must be the one used in the key message; the SPKI
    // and bare forms of the same key give different codes.
    const QString text = QStringList { "Parlorvine.E2EE.SAS.v2", m_epoch, m_agentId, hello.senderId,
        publicKeyText(form), hello.publicKey }
                             .join(u'|');
    const QByteArray mac = hmacOf(wrapKeyFor(hello), text.toUtf8());
    // Takes the first four MAC bytes modulo 923521, which is 31 to the fourth power, so the value
    // fits four base-31 digits. The loop fills from the right: 31 leaves remainder 0 for the last
    // place and carries 1, giving AABA.
    quint32 value = qFromBigEndian<quint32>(mac.constData()) % 923521u;
    const char* alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
    QString code(4, u' ');
    for (int i = 3; i >= 0; --i) {
        code[i] = QLatin1Char(alphabet[value % 31]);
        value /= 31;
    }
    return code;
}

IndependentAgent::Sealed IndependentAgent::seal(const QByteArray& plaintext, const QString& senderId,
    qint64 counter, const QString& stream, const QString& epoch) const
{
    // Only the associated data takes the `epoch` argument; the key is the current one, so a packet
    // with a foreign epoch label can be made.
    const GcmResult result = gcmEncrypt(m_groupKey, nonceFor(senderId, static_cast<quint64>(counter)),
        dataAad(epoch.isEmpty() ? m_epoch : epoch, senderId, counter, stream), plaintext);
    return { result.ciphertext, result.tag };
}

std::optional<QByteArray> IndependentAgent::openFromViewer(const E2eePayload& data) const
{
    // The stream is fixed to "json", so a payload sealed for another stream does not authenticate.
    return gcmDecrypt(m_groupKey, nonceFor(data.senderId, static_cast<quint64>(data.counter)),
        dataAad(data.epoch, data.senderId, data.counter, QStringLiteral("json")),
        QByteArray::fromBase64(data.ciphertext), QByteArray::fromBase64(data.tag));
}

QByteArray IndependentAgent::sealVideoFrame(
    QByteArray header, const QByteArray& plaintext, quint64 counter) const
{
    // The counter travels as unsigned 64 bits; the authenticated data spells it as signed.
    const GcmResult sealed = gcmEncrypt(m_groupKey, nonceFor(QStringLiteral("client"), counter),
        dataAad(m_epoch, QStringLiteral("client"), static_cast<qint64>(counter), videoHeaderText(header)),
        plaintext);
    char big[8];
    qToBigEndian(counter, big);
    // The envelope is a version byte, the 8-byte counter, the ciphertext and the tag, so 1000
    // bytes of plaintext become 1025.
    const QByteArray envelope = QByteArray(1, '\x01') + QByteArray(big, 8) + sealed.ciphertext + sealed.tag;
    // The length sits at offset 28 in a 32-byte header and at 36 in the longer ones.
    // videoHeaderText does not read that field, so filling it in after sealing leaves the
    // authenticated text valid.
    qToLittleEndian<quint32>(
        static_cast<quint32>(envelope.size()), header.data() + (header.size() == 32 ? 28 : 36));
    return header + envelope;
}

QString IndependentAgent::videoHeaderText(const QByteArray& header)
{
    // Reads four little-endian bytes from the highest down: 00 05 00 00 gives 1280. A set top bit
    // makes the result negative.
    const auto i32 = [&](int offset) {
        quint32 value = 0;
        for (int k = 3; k >= 0; --k)
            value = (value << 8) | static_cast<quint8>(header.at(offset + k));
        return static_cast<qint32>(value);
    };
    // The byte holds the value plus one, so 0 becomes -1 and 17 becomes 16.
    const auto luma = [&](int offset) { return int(static_cast<quint8>(header.at(offset))) - 1; };
    const bool hasDisplaySize = header.size() >= 40;
    // Width and height fall back separately to the fields at 12 and 16, when the header is too
    // short for display fields or the field is not positive.
    const qint32 displayWidth = hasDisplaySize && i32(28) > 0 ? i32(28) : i32(12);
    const qint32 displayHeight = hasDisplaySize && i32(32) > 0 ? i32(32) : i32(16);
    QStringList values { "video", QString::number(static_cast<quint8>(header.at(4))),
        QString::number(static_cast<quint8>(header.at(5))), QString::number(i32(8)), QString::number(i32(12)),
        QString::number(i32(16)), QString::number(displayWidth), QString::number(displayHeight),
        QString::number(i32(20)), QString::number(i32(24)), header.at(6) != 0 ? "True" : "False",
        QString::number(luma(7)), QString::number(header.size() == 44 ? luma(40) : -1) };
    return values.join(u'|');
}

} // namespace parlor::test
