/*
 * Gives each session-encryption error code its localisation key and its case name. The constructor
 * hands both texts to ParlorError and keeps the code for callers to branch on.
 */
#include "protocol/e2ee/E2eeError.h"

namespace parlor
{

namespace
{

QString localizationKeyOf(E2eeError::Code code)
{
    // Without a default label, compilers can warn about a code that has no case. A new code needs
    // one here and in name(), since running past either switch is undefined behaviour in release
    // builds.
    switch (code) {
    case E2eeError::Code::invalidKeyMessage:
        return QStringLiteral("e2ee.invalid_key_message");
    case E2eeError::Code::invalidPublicKey:
        return QStringLiteral("e2ee.invalid_public_key");
    case E2eeError::Code::keyUnavailable:
        return QStringLiteral("e2ee.key_unavailable");
    case E2eeError::Code::replayedPacket:
        return QStringLiteral("e2ee.replayed_packet");
    case E2eeError::Code::invalidVideoEnvelope:
        return QStringLiteral("e2ee.invalid_video_envelope");
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace

// name() is static, so it can be called here before the base and the members are built.
E2eeError::E2eeError(Code code)
    : ParlorError(localizationKeyOf(code), name(code))
    , m_code(code)
{
}

QString E2eeError::name(Code code)
{
    switch (code) {
    case Code::invalidKeyMessage:
        return QStringLiteral("invalidKeyMessage");
    case Code::invalidPublicKey:
        return QStringLiteral("invalidPublicKey");
    case Code::keyUnavailable:
        return QStringLiteral("keyUnavailable");
    case Code::replayedPacket:
        return QStringLiteral("replayedPacket");
    case Code::invalidVideoEnvelope:
        return QStringLiteral("invalidVideoEnvelope");
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace parlor
