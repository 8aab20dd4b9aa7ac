/*
 * Streams a file through OpenSSL's incremental SHA-256 with one reused buffer, so memory use does
 * not grow with the file. A unique_ptr owns the context and frees it on whichever path the
 * function leaves by; an empty file still yields a full digest, so an empty result means failure.
 */
#include "transfer/FileDigest.h"

#include <QByteArray>
#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace parlor
{

namespace
{

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

QString sha256OfFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return {};
    }
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        *error = QStringLiteral("SHA-256 is not available");
        return {};
    }
    QByteArray buffer(kHashReadBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(buffer.data(), buffer.size());
        if (count < 0) {
            *error = file.errorString();
            return {};
        }
        if (count == 0)
            break;
        // Only the first count bytes are fresh: a short read leaves older bytes behind them.
        EVP_DigestUpdate(context.get(), buffer.constData(), size_t(count));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(context.get(), digest, &digestLength);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(digestLength)).toHex());
}

} // namespace parlor
