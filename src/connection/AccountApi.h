#pragma once

#include "protocol/AccountMessages.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace parlor
{

// The account HTTP API: registration and password reset by e-mail code, and password change.
// Each call is one POST of a JSON body to "<service path>/auth/viewer/<endpoint>" over HTTPS on
// the service's host; no sign-in and no token. Main thread. Errors: ViewerError with the server's
// text (or a localised one), NetworkError for a failed transfer, json::JsonDecodeError for an
// unreadable answer.
class AccountApi
{
public:
    // `text` gives the localised text of a key in a language (empty: the user's).
    using TextLookup = std::function<QString(const QString& key, const QString& language)>;

    AccountApi(QUrl baseUrl, TextLookup text);
    ~AccountApi();

    QCoro::Task<QString> requestCode(QString email, bool passwordReset, QString language);
    QCoro::Task<ViewerEnrollmentTokenResponse> verifyCode(
        QString email, QString code, bool passwordReset, QString language);
    QCoro::Task<QString> changePassword(
        QString viewerId, QString currentPassword, QString newPassword, QString language);
    QCoro::Task<QString> completePasswordReset(QString token, QString password, QString language);
    QCoro::Task<QString> completeRegistration(
        QString token, QString password, bool termsAccepted, bool privacyAccepted, QString language);

private:
    template <typename Body, typename Answer> QCoro::Task<Answer> post(QString endpoint, Body body);

    QUrl m_baseUrl;
    TextLookup m_text;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace parlor
