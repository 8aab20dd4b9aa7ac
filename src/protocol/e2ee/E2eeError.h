#pragma once

#include "core/ParlorError.h"

#include <cstdint>

namespace parlor
{

// The errors of session encryption that are not the cryptographic library's own
// (crypto::CryptoError). The description is the case name, which is what the connection's log
// lines show; the localisation key is there for the few that reach an alert through a failed send.
class E2eeError : public ParlorError
{
public:
    enum class Code : std::uint8_t {
        invalidKeyMessage,
        invalidPublicKey,
        keyUnavailable,
        replayedPacket,
        invalidVideoEnvelope,
    };

    explicit E2eeError(Code code);

    Code code() const { return m_code; }

    static QString name(Code code);

private:
    Code m_code;
};

} // namespace parlor
