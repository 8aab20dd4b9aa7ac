#pragma once

#include "core/ParlorError.h"

namespace parlor::crypto
{

// A failure inside OpenSSL: a peer point that is not on the curve, a sealed box that does not
// authenticate, a library call that failed. The description names the operation and carries
// OpenSSL's own reason when it left one.
class CryptoError : public ParlorError
{
public:
    static inline const QString localizationKeyText = QStringLiteral("e2ee.crypto_failed");

    explicit CryptoError(const char* operation);

    // Built without consulting OpenSSL's error queue: a failed authentication is an expected
    // outcome, not a library fault.
    static CryptoError authenticationFailed();

private:
    struct Plain {
    };
    CryptoError(Plain, QString description);
};

} // namespace parlor::crypto
