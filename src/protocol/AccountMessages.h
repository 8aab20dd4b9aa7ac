#pragma once

#include "protocol/JsonField.h"

#include <QString>

#include <optional>

// Answers of the account HTTP API. Unlike the login answers they are read with exact keys.
namespace parlor
{

// The answer of a code verification: the token that authorises completing a registration or a
// password reset.
struct ViewerEnrollmentTokenResponse {
    QString token;
    std::optional<QString> expiresAtUtc;

    bool operator==(const ViewerEnrollmentTokenResponse&) const = default;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = ViewerEnrollmentTokenResponse;
        return std::tuple { field("token", &R::token), field("expiresAtUtc", &R::expiresAtUtc) };
    }
};

// The answer of every other account call, and the body of every account error.
struct ViewerAccountMessageResponse {
    std::optional<QString> message;

    bool operator==(const ViewerAccountMessageResponse&) const = default;

    static constexpr auto jsonFields()
    {
        return std::tuple { json::field("message", &ViewerAccountMessageResponse::message) };
    }
};

} // namespace parlor
