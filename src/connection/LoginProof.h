#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace parlor
{

// The challenge-response proof of the login socket: the password never leaves the program,
// only HMAC-SHA256(PBKDF2-HMAC-SHA256(password, salt, iterations), nonce) does.
namespace LoginProof
{

// The server chooses the iteration count. Counts above this cap would keep a core busy for
// minutes: such a challenge is taken as malformed, not as a reason to hang the sign-in.
inline constexpr qint64 maximumIterations = 10'000'000;
inline constexpr qint64 keyLength = 32;

// PBKDF2 (RFC 8018) with HMAC-SHA256 keyed with the password bytes. Requires
// 1 <= iterations <= maximumIterations and length >= 1 (asserted); callers check first.
QByteArray deriveKeyPBKDF2(
    const QByteArray& password, const QByteArray& salt, qint64 iterations, qint64 length);

// The proof text (44 characters of standard Base64) for a challenge, or nothing when the
// challenge is malformed: salt or nonce not strict Base64, iteration count outside
// 1...maximumIterations. Costs `iterations` HMAC computations: run it off the main thread.
std::optional<QString> computeAuthProof(
    const QString& password, const QString& saltText, const QString& nonceText, qint64 iterations);

} // namespace LoginProof

} // namespace parlor
