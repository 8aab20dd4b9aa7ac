/*
 * Generates P-256 key pairs and runs ECDH with them through OpenSSL's EVP interface. Public points
 * travel as raw bytes: one end exports its point with publicKeyX963, and sharedSecret turns the
 * peer's bytes back into an OpenSSL key before it derives. A failed step throws CryptoError with a
 * short text naming it, so callers never receive a partial key or secret.
 */
#include "protocol/e2ee/P256PrivateKey.h"

#include "protocol/e2ee/CryptoError.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

namespace parlor::crypto
{

namespace
{

// A writable array, because OSSL_PARAM_construct_utf8_string takes a non-const char pointer.
char curveName[] = "prime256v1";

EvpPkeyPtr publicKeyFromX963(QByteArrayView point)
{
    if (point.size() != P256PrivateKey::x963PointLength)
        throw CryptoError("p256_public_key_length");
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1)
        throw CryptoError("p256_public_key_context");
    // The length 0 after the curve name makes OpenSSL measure the string itself. The point is only
    // read, which is why casting away its const is allowed.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0),
        OSSL_PARAM_construct_octet_string(
            OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()), static_cast<size_t>(point.size())),
        OSSL_PARAM_construct_end(),
    };
    // Decoding the point checks that it lies on the curve.
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        throw CryptoError("p256_public_key");
    return EvpPkeyPtr(key);
}

} // namespace

P256PrivateKey P256PrivateKey::generate()
{
    EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curveName));
    if (!key)
        throw CryptoError("p256_generate");
    return P256PrivateKey(std::move(key));
}

QByteArray P256PrivateKey::publicKeyX963() const
{
    // A compressed point would take 33 bytes, so the length test below refuses it even before the
    // first byte is looked at.
    QByteArray point(x963PointLength, Qt::Uninitialized);
    size_t length = 0;
    // Generated EC keys encode their point uncompressed unless told otherwise.
    if (EVP_PKEY_get_octet_string_param(m_key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
            reinterpret_cast<unsigned char*>(point.data()), static_cast<size_t>(point.size()), &length)
            != 1
        || length != static_cast<size_t>(x963PointLength) || point.at(0) != 0x04)
        throw CryptoError("p256_public_key_export");
    return point;
}

QByteArray P256PrivateKey::sharedSecret(QByteArrayView peerX963) const
{
    const EvpPkeyPtr peer = publicKeyFromX963(peerX963);
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
    if (!context || EVP_PKEY_derive_init(context.get()) != 1)
        throw CryptoError("ecdh_init");
    // The final 1 asks OpenSSL to validate the peer key as well.
    if (EVP_PKEY_derive_set_peer_ex(context.get(), peer.get(), 1) != 1)
        throw CryptoError("ecdh_peer");
    // With a null buffer the first derive call only reports the size. The second reads `length` as
    // the room available, so it must still hold 32 at that point.
    size_t length = 0;
    if (EVP_PKEY_derive(context.get(), nullptr, &length) != 1
        || length != static_cast<size_t>(sharedSecretLength))
        throw CryptoError("ecdh_length");
    QByteArray secret(sharedSecretLength, Qt::Uninitialized);
    if (EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) != 1
        || length != static_cast<size_t>(sharedSecretLength))
        throw CryptoError("ecdh_derive");
    return secret;
}

} // namespace parlor::crypto
