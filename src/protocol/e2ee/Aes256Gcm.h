#pragma once

#include "protocol/e2ee/OpenSslHandles.h"

#include <QByteArray>
#include <QByteArrayView>

namespace parlor::crypto
{

// AES-256-GCM with a 12-byte nonce and a 16-byte tag under one key. The key schedule is set up
// once and reused for every call; only the nonce changes. Not thread-safe: one owner calls it.
class Aes256Gcm
{
public:
    static constexpr qsizetype keyLength = 32;
    static constexpr qsizetype nonceLength = 12;
    static constexpr qsizetype tagLength = 16;

    // Throws CryptoError for a key that is not 32 bytes or when OpenSSL cannot set it up.
    explicit Aes256Gcm(QByteArrayView key);

    // Writes plaintext.size() bytes of ciphertext to `ciphertextOut` (which may be the plaintext
    // itself) and 16 bytes of tag to `tagOut`.
    void seal(QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext, char* ciphertextOut,
        char* tagOut);

    // Writes ciphertext.size() bytes of plaintext to `plaintextOut` (which may be the ciphertext
    // itself). Throws CryptoError when the box does not authenticate; what was written to
    // `plaintextOut` must then be discarded.
    void open(QByteArrayView nonce, QByteArrayView aad, QByteArrayView ciphertext, QByteArrayView tag,
        char* plaintextOut);

    // One-shot forms for a key that is used once.
    struct Sealed {
        QByteArray ciphertext;
        QByteArray tag;
    };
    Sealed seal(QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext);
    QByteArray open(QByteArrayView nonce, QByteArrayView aad, QByteArrayView ciphertext, QByteArrayView tag);

private:
    EvpCipherCtxPtr m_encrypt;
    EvpCipherCtxPtr m_decrypt;
};

} // namespace parlor::crypto
