#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <initializer_list>

// The hash, MAC and random primitives of session encryption, over OpenSSL 3. Every function throws
// crypto::CryptoError when OpenSSL fails; none of them keeps state between calls.
namespace parlor::crypto
{

inline constexpr qsizetype sha256Length = 32;

QByteArray sha256(QByteArrayView data);

// HMAC-SHA256 of the concatenation of `parts` (no copy of them is made).
QByteArray hmacSha256(QByteArrayView key, std::initializer_list<QByteArrayView> parts);
inline QByteArray hmacSha256(QByteArrayView key, QByteArrayView data)
{
    return hmacSha256(key, { data });
}

// Bytes from OpenSSL's CSPRNG, seeded from the system's random source.
QByteArray randomBytes(qsizetype count);

// Compares in time that depends only on the lengths, for MACs and proofs.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

} // namespace parlor::crypto
