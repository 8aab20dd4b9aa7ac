/*
 * Decides whether a downloaded archive carries a valid Ed25519 signature, using OpenSSL, and
 * passes the unpacking on to the separately loaded archive module.
 */
#include "platform/UpdateArchive.h"

#include "archive/ArchiveModule.h"
#include "core/ParlorError.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace parlor
{

namespace
{

constexpr qsizetype ed25519KeyBytes = 32;
constexpr qsizetype ed25519SignatureBytes = 64;

} // namespace

bool verifyUpdateSignature(const QString& file, const QByteArray& signature, const QByteArray& publicKey)
{
    // Lengths are checked first, because the raw key and signature are handed to OpenSSL as bare
    // pointers with sizes.
    if (signature.size() != ed25519SignatureBytes || publicKey.size() != ed25519KeyBytes)
        return false;
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = input.size();
    // An empty file cannot be mapped; its signature is still checked.
    static const uchar empty = 0;
    // The mapping belongs to `input`, which therefore has to stay open until the verification is
    // done.
    const uchar* data = size > 0 ? input.map(0, size) : &empty;
    if (!data)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
            reinterpret_cast<const unsigned char*>(publicKey.constData()),
            static_cast<size_t>(publicKey.size())),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing and OpenSSL expects null here.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL returns 0 for a mismatch and may return a negative value for
    // other errors, which would convert to true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
               static_cast<size_t>(signature.size()), data, static_cast<size_t>(size))
        == 1;
}

void extractUpdateArchive(
    const QString& archive, const QString& destination, const std::function<void(double)>& progress)
{
    QString error;
    const ArchiveModule* archives = archiveModule(&error);
    if (!archives)
        throw ParlorError(QStringLiteral("update.failed"), error);
    archives->extractUpdateArchive(archive, destination, progress);
}

} // namespace parlor
