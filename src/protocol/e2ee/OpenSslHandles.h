/*
 * Gives each raw OpenSSL pointer a unique_ptr alias whose deleter carries the matching free
 * function as a compile-time argument. A handle is therefore released when its owner leaves scope,
 * also while an exception unwinds the stack.
 */
#pragma once

#include <openssl/evp.h>

#include <memory>

namespace parlor::crypto
{

// One owner type per OpenSSL object, so that no function needs a cleanup path.
template <auto FreeFunction> struct OpenSslDeleter {
    // unique_ptr calls this only for a non-null pointer, so an empty handle frees nothing.
    template <class T> void operator()(T* object) const { FreeFunction(object); }
};

using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX_free>>;
using EvpCipherPtr = std::unique_ptr<EVP_CIPHER, OpenSslDeleter<EVP_CIPHER_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSslDeleter<EVP_CIPHER_CTX_free>>;
using EvpMacPtr = std::unique_ptr<EVP_MAC, OpenSslDeleter<EVP_MAC_free>>;
using EvpMacCtxPtr = std::unique_ptr<EVP_MAC_CTX, OpenSslDeleter<EVP_MAC_CTX_free>>;
using EvpMdPtr = std::unique_ptr<EVP_MD, OpenSslDeleter<EVP_MD_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;

} // namespace parlor::crypto
