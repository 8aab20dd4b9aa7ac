#pragma once

#include "connection/ViewerError.h"
#include "protocol/LoginMessages.h"

#include <QString>

#include <functional>

namespace parlor
{

// The server's failure codes and the localisation key of the text shown for each. Codes are
// compared exactly; any other code shows the server's message, else the generic failure text.
struct LoginFailureCode {
    const char* code;
    const char* key;
};
inline constexpr LoginFailureCode loginFailureCodes[] = {
    { "login_rate_limited", "login.rate_limited" },
    { "login_busy", "login.busy" },
    { "login_challenge_expired", "login.challenge_expired" },
    { "login_account_in_use", "login.account_in_use" },
    { "account_disabled", "login.account_disabled" },
    { "invalid_credentials", "login.invalid_credentials" },
};

// The error to throw for a failure answer; `text` looks a key up in the current language.
ViewerError mapLoginFailure(
    const ViewerLoginFailure& failure, const std::function<QString(const QString&)>& text);

} // namespace parlor
