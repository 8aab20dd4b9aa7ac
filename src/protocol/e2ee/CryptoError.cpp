#include "protocol/e2ee/CryptoError.h"

#include <openssl/err.h>

namespace parlor::crypto
{

namespace
{

// Drains OpenSSL's thread-local error queue so that a stale reason never shows up in a later error.
QString describe(const char* operation)
{
    QString text = QString::fromLatin1(operation);
    bool first = true;
    while (const unsigned long code = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += first ? QStringLiteral(": ") : QStringLiteral("; ");
        text += QString::fromLatin1(reason);
        first = false;
    }
    return text;
}

} // namespace

CryptoError::CryptoError(const char* operation)
    : CryptoError(Plain {}, describe(operation))
{
}

CryptoError::CryptoError(Plain, QString description)
    : ParlorError(localizationKeyText, std::move(description))
{
}

CryptoError CryptoError::authenticationFailed()
{
    ERR_clear_error();
    return CryptoError(Plain {}, QStringLiteral("aes_gcm_open: authentication failed"));
}

} // namespace parlor::crypto
