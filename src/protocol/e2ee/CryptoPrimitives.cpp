/*
 * Wraps OpenSSL's SHA-256, HMAC-SHA-256, random generator and constant-time comparison for Qt byte
 * arrays. The two algorithm handles are fetched on first use and shared by later calls, while each
 * HMAC gets a context of its own. A failed library call, or a digest of unexpected length, ends in
 * a CryptoError that names the step.
 */
#include "protocol/e2ee/CryptoPrimitives.h"

#include "protocol/e2ee/CryptoError.h"
#include "protocol/e2ee/OpenSslHandles.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>

namespace parlor::crypto
{

namespace
{

const unsigned char* bytesOf(QByteArrayView data)
{
    return reinterpret_cast<const unsigned char*>(data.data());
}

// Fetched once: an implicit fetch on every call costs a locked lookup in OpenSSL 3.
const EVP_MD* sha256Digest()
{
    static const EvpMdPtr digest(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    if (!digest)
        throw CryptoError("sha256_fetch");
    return digest.get();
}

const EVP_MAC* hmacAlgorithm()
{
    static const EvpMacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac)
        throw CryptoError("hmac_fetch");
    return mac.get();
}

} // namespace

QByteArray sha256(QByteArrayView data)
{
    QByteArray digest(sha256Length, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), static_cast<size_t>(data.size()),
            reinterpret_cast<unsigned char*>(digest.data()), &length, sha256Digest(), nullptr)
            != 1
        || length != sha256Length)
        throw CryptoError("sha256");
    return digest;
}

QByteArray hmacSha256(QByteArrayView key, std::initializer_list<QByteArrayView> parts)
{
    const EvpMacCtxPtr context(EVP_MAC_CTX_new(const_cast<EVP_MAC*>(hmacAlgorithm())));
    if (!context)
        throw CryptoError("hmac_new");
    // The parameter constructor wants a writable char pointer, hence an array instead of a
    // literal; length 0 makes OpenSSL measure the string itself.
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(context.get(), bytesOf(key), static_cast<size_t>(key.size()), params) != 1)
        throw CryptoError("hmac_init");
    // The borders between parts leave no trace: {"ab", "c"} and {"a", "bc"} give the same MAC. A
    // caller that needs them told apart must put lengths or separators into the parts.
    for (QByteArrayView part : parts) {
        if (EVP_MAC_update(context.get(), bytesOf(part), static_cast<size_t>(part.size())) != 1)
            throw CryptoError("hmac_update");
    }
    QByteArray mac(sha256Length, Qt::Uninitialized);
    size_t length = 0;
    if (EVP_MAC_final(context.get(), reinterpret_cast<unsigned char*>(mac.data()), &length, sha256Length) != 1
        || length != sha256Length)
        throw CryptoError("hmac_final");
    return mac;
}

QByteArray randomBytes(qsizetype count)
{
    // RAND_bytes takes an int, so callers must keep the count within this range.
    Q_ASSERT(count >= 0 && count <= INT_MAX);
    QByteArray bytes(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw CryptoError("rand_bytes");
    return bytes;
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    // CRYPTO_memcmp takes a single length for both sides, so unequal sizes are answered first. Two
    // empty views are equal.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), static_cast<size_t>(a.size())) == 0;
}

} // namespace parlor::crypto
