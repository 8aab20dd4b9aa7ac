#pragma once

#include "core/Clock.h"
#include "protocol/LoginMessages.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

namespace parlor
{

// One sign-in over the login socket: hello, challenge, proof, then the access token or a failure.
// It keeps nothing between sign-ins and knows nothing of the session socket. Main thread; the
// password derivation runs on a pool thread.
class LoginExchange
{
public:
    // Login answers are a few hundred bytes; anything near this is not a login answer.
    static constexpr quint64 maximumMessageBytes = 1024 * 1024;

    // `text` gives the localised text of a key.
    LoginExchange(
        QUrl baseUrl, Clock& clock, double timeoutSeconds, std::function<QString(const QString&)> text);

    // Throws ViewerError (conflict, server text, malformed challenge, time-out), NetworkError for
    // a socket failure, json::JsonDecodeError for an unreadable challenge.
    QCoro::Task<ViewerLoginResponse> run(QString viewerId, QString password, QString deviceId, bool force);

private:
    QUrl m_baseUrl;
    Clock& m_clock;
    double m_timeoutSeconds;
    std::function<QString(const QString&)> m_text;
};

} // namespace parlor
