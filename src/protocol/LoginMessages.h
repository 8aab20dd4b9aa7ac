#pragma once

#include "protocol/JsonField.h"

#include <QString>

#include <optional>

// The messages of the login socket. The viewer sends the hello and the proof; the server's three
// answers (challenge, response, failure) are read with the lenient FlexibleKey rule: each field
// also under its name with the first letter upper-cased, optional fields of an unexpected kind
// taken as absent (see readFlexibleField in JsonCodec.h). Encode with json::encodeRecord, decode
// with json::decodeRecord / decodeRecordOrThrow (JsonCodec.h). No record judges its content: an
// empty token, a salt that is not Base64 or a negative iteration count all decode.
namespace parlor
{

struct ViewerLoginHello {
    QString id;
    QString deviceId;
    QString deviceName;
    bool force = false;

    bool operator==(const ViewerLoginHello&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = ViewerLoginHello;
        return std::tuple { field("id", &R::id), field("deviceId", &R::deviceId),
            field("deviceName", &R::deviceName), field("force", &R::force) };
    }
};

struct ViewerLoginChallenge {
    QString salt; // Base64 of the PBKDF2 salt
    qint64 iterations = 0;
    QString nonce; // Base64 of the bytes the proof authenticates
    std::optional<QString> challengeId;

    static constexpr bool jsonFlexibleKeys = true;

    bool operator==(const ViewerLoginChallenge&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = ViewerLoginChallenge;
        return std::tuple { field("salt", &R::salt), field("iterations", &R::iterations),
            field("nonce", &R::nonce), field("challengeId", &R::challengeId) };
    }
};

struct ViewerLoginProof {
    QString proof; // Base64 of the 32-byte HMAC-SHA256 proof

    bool operator==(const ViewerLoginProof&) const = default;

    static constexpr auto jsonFields()
    {
        return std::tuple { json::field("proof", &ViewerLoginProof::proof) };
    }
};

struct ViewerLoginResponse {
    QString accessToken;
    std::optional<QString> expiresAtUtc;
    std::optional<QString> accessPolicy;

    static constexpr bool jsonFlexibleKeys = true;

    bool operator==(const ViewerLoginResponse&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = ViewerLoginResponse;
        return std::tuple { field("accessToken", &R::accessToken), field("expiresAtUtc", &R::expiresAtUtc),
            field("accessPolicy", &R::accessPolicy) };
    }
};

struct ViewerLoginFailure {
    std::optional<QString> message;
    std::optional<bool> conflict;
    std::optional<QString> existingDeviceName;
    std::optional<QString> code;

    static constexpr bool jsonFlexibleKeys = true;

    bool operator==(const ViewerLoginFailure&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = ViewerLoginFailure;
        return std::tuple { field("message", &R::message), field("conflict", &R::conflict),
            field("existingDeviceName", &R::existingDeviceName), field("code", &R::code) };
    }
};

} // namespace parlor
