/*
 * Describes what each account call sends: plain aggregates whose `jsonFields` pairs every JSON key
 * with a pointer to the member holding its value, so the codec can write any of them without code
 * of its own. AccountApi fills them by position, which makes member order part of the contract.
 */
#pragma once

#include "protocol/JsonField.h"

#include <QString>

// The request bodies of the account HTTP API: one JSON object each, every field always written,
// keys in this order.
namespace parlor::AccountRequest
{

struct Code {
    QString email;
    QString language;

    static constexpr auto jsonFields()
    {
        using json::field;
        return std::tuple { field("email", &Code::email), field("language", &Code::language) };
    }
};

// All three members are strings, so swapping two of them would still compile and send, say, the
// code as the email.
struct Verify {
    QString email;
    QString code;
    QString language;

    static constexpr auto jsonFields()
    {
        using json::field;
        return std::tuple { field("email", &Verify::email), field("code", &Verify::code),
            field("language", &Verify::language) };
    }
};

struct ChangePassword {
    // AccountApi passes its `viewerId` here; the key on the wire is just "id".
    QString id;
    QString currentPassword;
    QString newPassword;
    QString language;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = ChangePassword;
        // Keys are spelled out separately from the member names, so renaming a member leaves the
        // JSON unchanged.
        return std::tuple { field("id", &R::id), field("currentPassword", &R::currentPassword),
            field("newPassword", &R::newPassword), field("language", &R::language) };
    }
};

struct CompletePasswordReset {
    QString token;
    QString password;
    QString language;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = CompletePasswordReset;
        return std::tuple { field("token", &R::token), field("password", &R::password),
            field("language", &R::language) };
    }
};

struct CompleteRegistration {
    QString token;
    QString password;
    // Both consents start as false, so a body built without them states no agreement.
    bool termsAccepted = false;
    bool privacyAccepted = false;
    QString language;

    static constexpr auto jsonFields()
    {
        using json::field;
        using R = CompleteRegistration;
        return std::tuple { field("token", &R::token), field("password", &R::password),
            field("termsAccepted", &R::termsAccepted), field("privacyAccepted", &R::privacyAccepted),
            field("language", &R::language) };
    }
};

} // namespace parlor::AccountRequest
