/*
 * Computes the answer to a login challenge with OpenSSL: the password is stretched into a key, and
 * that key signs the server's nonce. Malformed challenge data yields an empty optional, while a
 * failure inside OpenSSL throws.
 */
#include "connection/LoginProof.h"

#include "protocol/StrictBase64.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace parlor
{

QByteArray LoginProof::deriveKeyPBKDF2(
    const QByteArray& password, const QByteArray& salt, qint64 iterations, qint64 length)
{
    // Asserts vanish in release builds, so the real range check is the one in `computeAuthProof`.
    Q_ASSERT(iterations >= 1 && iterations <= maximumIterations);
    Q_ASSERT(length >= 1);
    QByteArray key(length, Qt::Uninitialized);
    // The iteration cap of 10,000,000 fits an int, so the narrowing keeps its value.
    const int ok = PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
        reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), int(iterations),
        EVP_sha256(), int(length), reinterpret_cast<unsigned char*>(key.data()));
    if (ok != 1)
        throw std::runtime_error("PBKDF2 failed");
    return key;
}

std::optional<QString> LoginProof::computeAuthProof(
    const QString& password, const QString& saltText, const QString& nonceText, qint64 iterations)
{
    const auto salt = decodeStrictBase64(saltText);
    const auto nonce = decodeStrictBase64(nonceText);
    // Must come before the derivation, whose cost grows with the count.
    if (!salt || !nonce || iterations < 1 || iterations > maximumIterations)
        return std::nullopt;
    const QByteArray key = deriveKeyPBKDF2(password.toUtf8(), *salt, iterations, keyLength);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()),
            reinterpret_cast<const unsigned char*>(nonce->constData()), size_t(nonce->size()), mac,
            &macLength))
        throw std::runtime_error("HMAC-SHA256 failed");
    // SHA-256 gives 32 bytes: eleven Base64 groups of four, 44 characters with padding.
    return encodeBase64(QByteArray(reinterpret_cast<const char*>(mac), int(macLength)));
}

} // namespace parlor
