#pragma once

#include "protocol/e2ee/OpenSslHandles.h"

#include <QByteArray>
#include <QByteArrayView>

namespace parlor::crypto
{

// A P-256 key-agreement private key with its public point. Move-only: the key is never copied.
class P256PrivateKey
{
public:
    static constexpr qsizetype x963PointLength = 65; // 0x04, X, Y
    static constexpr qsizetype sharedSecretLength = 32;

    // A freshly generated key; throws CryptoError if OpenSSL cannot make one.
    static P256PrivateKey generate();

    // The public key in X9.63 uncompressed form (65 bytes, first byte 0x04).
    QByteArray publicKeyX963() const;

    // The raw 32-byte ECDH secret with a peer's public key in X9.63 uncompressed form. A point
    // that is malformed or not on the curve throws CryptoError.
    QByteArray sharedSecret(QByteArrayView peerX963) const;

    EVP_PKEY* handle() const { return m_key.get(); }

private:
    explicit P256PrivateKey(EvpPkeyPtr key)
        : m_key(std::move(key))
    {
    }

    EvpPkeyPtr m_key;
};

} // namespace parlor::crypto
