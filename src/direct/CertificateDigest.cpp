/*
 * Hashes a PEM certificate with OpenSSL and compares the result with a fingerprint from
 * signalling. certificateMatches builds on certificateDigest, whose empty result for any failed
 * step becomes a plain false.
 */
#include "direct/CertificateDigest.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace parlor
{

namespace
{
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
} // namespace

std::optional<QByteArray> certificateDigest(const QString& pem, const QString& algorithm)
{
    const QByteArray text = pem.toLatin1();
    // SDP names "sha-256"; OpenSSL knows "SHA256".
    QByteArray name = algorithm.toLatin1().toUpper();
    name.replace("-", "");
    const EVP_MD* digest = EVP_get_digestbyname(name.constData());
    if (!digest || text.isEmpty())
        return std::nullopt;
    // The BIO reads straight from text's buffer without copying it, so text must outlive it; being
    // declared earlier, it is destroyed later.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.constData(), int(text.size())));
    std::unique_ptr<X509, X509Free> certificate(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate)
        return std::nullopt;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate.get(), digest, out, &length) != 1)
        return std::nullopt;
    // The buffer fits the largest digest OpenSSL has; length says how much was filled, 32 bytes
    // for SHA-256.
    return QByteArray(reinterpret_cast<const char*>(out), int(length));
}

bool certificateMatches(const QString& pem, const DirectSignalling::Fingerprint& fingerprint)
{
    const auto digest = certificateDigest(pem, fingerprint.algorithm);
    return digest && *digest == fingerprint.digest;
}

} // namespace parlor
