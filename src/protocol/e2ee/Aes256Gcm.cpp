/*
 * Encrypts and authenticates buffers with AES-256-GCM through OpenSSL's EVP interface. The
 * constructor keys one context per direction; each seal or open then loads a nonce, feeds the
 * additional data, feeds the payload and ends with the tag, in that order, because GCM takes
 * additional data before payload. The forms that return arrays allocate them and call the pointer
 * forms. A nonce must not be used twice for sealing under one key, and nothing here checks that.
 */
#include "protocol/e2ee/Aes256Gcm.h"

#include "protocol/e2ee/CryptoError.h"

#include <algorithm>

namespace parlor::crypto
{

namespace
{

// EVP update calls take an int length; longer inputs go through in pieces of this size.
constexpr qsizetype maximumUpdateLength = qsizetype(1) << 30;

const unsigned char* bytesOf(QByteArrayView data)
{
    return reinterpret_cast<const unsigned char*>(data.data());
}

const EVP_CIPHER* aes256Gcm()
{
    // Fetched on the first call and kept for the life of the process. If that fetch fails, the
    // null handle stays, so later calls throw as well.
    static const EvpCipherPtr cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    if (!cipher)
        throw CryptoError("aes_gcm_fetch");
    return cipher.get();
}

using UpdateFunction = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

// GCM puts out as many bytes as it takes in, so one offset serves input and output, and any other
// count is an error. With 2.5 GiB, the pieces are 1, 1 and 0.5 GiB; empty input makes no call.
void update(EVP_CIPHER_CTX* context, UpdateFunction function, QByteArrayView input, char* output,
    const char* operation)
{
    qsizetype done = 0;
    while (done < input.size()) {
        const int chunk = static_cast<int>(std::min(input.size() - done, maximumUpdateLength));
        int written = 0;
        if (function(context, reinterpret_cast<unsigned char*>(output + done), &written,
                bytesOf(input) + done, chunk)
                != 1
            || written != chunk)
            throw CryptoError(operation);
        done += chunk;
    }
}

void addAad(EVP_CIPHER_CTX* context, UpdateFunction function, QByteArrayView aad, const char* operation)
{
    qsizetype done = 0;
    while (done < aad.size()) {
        const int chunk = static_cast<int>(std::min(aad.size() - done, maximumUpdateLength));
        int written = 0;
        // The null output tells OpenSSL that these bytes are additional data: covered by the tag,
        // but not encrypted.
        if (function(context, nullptr, &written, bytesOf(aad) + done, chunk) != 1)
            throw CryptoError(operation);
        done += chunk;
    }
}

EvpCipherCtxPtr keyedContext(QByteArrayView key, bool encrypt)
{
    EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context)
        throw CryptoError("aes_gcm_new");
    // The key is set without a nonce, which seal() and open() supply for each message.
    const int result = encrypt
        ? EVP_EncryptInit_ex2(context.get(), aes256Gcm(), bytesOf(key), nullptr, nullptr)
        : EVP_DecryptInit_ex2(context.get(), aes256Gcm(), bytesOf(key), nullptr, nullptr);
    if (result != 1)
        throw CryptoError("aes_gcm_key");
    return context;
}

} // namespace

Aes256Gcm::Aes256Gcm(QByteArrayView key)
{
    if (key.size() != keyLength)
        throw CryptoError("aes_gcm_key_length");
    m_encrypt = keyedContext(key, true);
    m_decrypt = keyedContext(key, false);
}

void Aes256Gcm::seal(
    QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext, char* ciphertextOut, char* tagOut)
{
    if (nonce.size() != nonceLength)
        throw CryptoError("aes_gcm_nonce_length");
    EVP_CIPHER_CTX* context = m_encrypt.get();
    // Null cipher and key keep those set by the constructor; the new nonce starts a new message.
    if (EVP_EncryptInit_ex2(context, nullptr, nullptr, bytesOf(nonce), nullptr) != 1)
        throw CryptoError("aes_gcm_seal_init");
    addAad(context, EVP_EncryptUpdate, aad, "aes_gcm_seal_aad");
    update(context, EVP_EncryptUpdate, plaintext, ciphertextOut, "aes_gcm_seal");
    int written = 0;
    // GCM has no final block to write, but the call still wants a buffer. The tag can be read only
    // after this step.
    unsigned char ignored[16];
    if (EVP_EncryptFinal_ex(context, ignored, &written) != 1
        || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagLength), tagOut) != 1)
        throw CryptoError("aes_gcm_seal_final");
}

void Aes256Gcm::open(QByteArrayView nonce, QByteArrayView aad, QByteArrayView ciphertext, QByteArrayView tag,
    char* plaintextOut)
{
    // A wrong size counts as a failed authentication, so a malformed box and a forged one raise
    // the same error.
    if (nonce.size() != nonceLength || tag.size() != tagLength)
        throw CryptoError::authenticationFailed();
    EVP_CIPHER_CTX* context = m_decrypt.get();
    if (EVP_DecryptInit_ex2(context, nullptr, nullptr, bytesOf(nonce), nullptr) != 1)
        throw CryptoError("aes_gcm_open_init");
    addAad(context, EVP_DecryptUpdate, aad, "aes_gcm_open_aad");
    update(context, EVP_DecryptUpdate, ciphertext, plaintextOut, "aes_gcm_open");
    // The control call takes a non-const pointer but only reads the tag, which must be set before
    // the final step compares it.
    if (EVP_CIPHER_CTX_ctrl(
            context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagLength), const_cast<char*>(tag.data()))
        != 1)
        throw CryptoError("aes_gcm_open_tag");
    int written = 0;
    unsigned char ignored[16];
    if (EVP_DecryptFinal_ex(context, ignored, &written) != 1)
        throw CryptoError::authenticationFailed();
}

Aes256Gcm::Sealed Aes256Gcm::seal(QByteArrayView nonce, QByteArrayView aad, QByteArrayView plaintext)
{
    Sealed sealed { QByteArray(plaintext.size(), Qt::Uninitialized),
        QByteArray(tagLength, Qt::Uninitialized) };
    seal(nonce, aad, plaintext, sealed.ciphertext.data(), sealed.tag.data());
    return sealed;
}

QByteArray Aes256Gcm::open(
    QByteArrayView nonce, QByteArrayView aad, QByteArrayView ciphertext, QByteArrayView tag)
{
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    // If this throws, the local array is destroyed, so unauthenticated plaintext does not reach
    // the caller.
    open(nonce, aad, ciphertext, tag, plaintext.data());
    return plaintext;
}

} // namespace parlor::crypto
