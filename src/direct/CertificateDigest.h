#pragma once

#include "direct/DirectSignalling.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace parlor
{

// The digest of a PEM certificate's DER bytes under an SDP fingerprint algorithm ("sha-256",
// "sha-1", ...); none when the certificate or the algorithm is unreadable. webrtcbin never checks
// the certificate of the DTLS handshake against the remote `a=fingerprint`: the transport does,
// with this.
std::optional<QByteArray> certificateDigest(const QString& pem, const QString& algorithm);

// True when the certificate's digest under the fingerprint's algorithm is exactly its digest;
// false for an unreadable certificate or algorithm.
bool certificateMatches(const QString& pem, const DirectSignalling::Fingerprint& fingerprint);

} // namespace parlor
