/*
 * Picks the one error a refused sign-in is shown as, trying the most specific information first: a
 * conflict, then a known code, then the server's sentence, then a generic text.
 */
#include "connection/LoginFailureMapping.h"

#include "core/ShownText.h"

namespace parlor
{

ViewerError mapLoginFailure(
    const ViewerLoginFailure& failure, const std::function<QString(const QString&)>& text)
{
    // A conflict wins even when a code or message came along; an explicit false counts like an
    // absent field.
    if (failure.conflict.value_or(false))
        return ViewerError::loginConflict(failure.existingDeviceName
                ? std::optional(boundedDisplayText(*failure.existingDeviceName, maximumOneLineNameCharacters))
                : std::nullopt,
            text(QStringLiteral("login.another_pc")));
    if (failure.code) {
        for (const LoginFailureCode& known : loginFailureCodes) {
            if (*failure.code == QLatin1String(known.code))
                return ViewerError::server(text(QString::fromLatin1(known.key)));
        }
    }
    // Also reached with an unknown code, since the loop ends without returning.
    if (failure.message)
        return ViewerError::server(boundedDisplayText(*failure.message, maximumServiceSentenceCharacters));
    return ViewerError::server(text(QStringLiteral("login.failed")));
}

} // namespace parlor
