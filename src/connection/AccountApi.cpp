// The bodies are named locals, never braced temporaries inside the co_await expression: GCC 12
// destroys an aggregate temporary of a co_await full-expression twice.
#include "connection/AccountApi.h"

#include "connection/AccountRequests.h"
#include "connection/NetworkError.h"
#include "connection/ServiceEndpoint.h"
#include "connection/ViewerError.h"
#include "core/ShownText.h"
#include "protocol/JsonCodec.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace parlor
{

namespace
{

// The answers are a sentence or a token; a body beyond this is not an account answer.
constexpr qint64 maximumAnswerBytes = 1024 * 1024;
// Qt counts this against silence, not total time: the transfer is aborted when no bytes move for
// this long, so a slow answer that keeps arriving may take longer.
constexpr int requestTimeoutMs = 15'000;

// The service's sentence when it gives one, the program's own words otherwise.
QString shownAnswer(const std::optional<QString>& message, QString fallback)
{
    // Only a missing message brings in the fallback; a message that is present but empty still
    // counts as the service's answer. The length bound keeps server text from flooding the window.
    return message ? boundedDisplayText(*message, maximumServiceSentenceCharacters) : std::move(fallback);
}

// Turns a reply that ended without an HTTP answer into the error callers catch.
NetworkError transferError(const QNetworkReply& reply)
{
    // Qt reports an expired transfer timeout as a cancelled operation. Nothing in `post` aborts a
    // reply itself, so a cancellation seen here is read as a time-out.
    const auto code = reply.error() == QNetworkReply::TimeoutError
            || reply.error() == QNetworkReply::OperationCanceledError
        ? NetworkError::Code::timedOut
        : NetworkError::Code::connectionFailed;
    return NetworkError(code, reply.errorString());
}

} // namespace

AccountApi::AccountApi(QUrl baseUrl, TextLookup text)
    : m_baseUrl(std::move(baseUrl))
    , m_text(std::move(text))
    , m_network(std::make_unique<QNetworkAccessManager>())
{
}

// Defined here, where QNetworkAccessManager is a complete type: the header only forward-declares
// it, and unique_ptr needs the full type to delete it.
AccountApi::~AccountApi() = default;

// Sends one body and decodes the answer; the public calls below differ only in endpoint, body and
// answer type. The parameters are taken by value because the coroutine frame must own them across
// the suspension. The template can live in this source file since its only callers are here too.
template <typename Body, typename Answer> QCoro::Task<Answer> AccountApi::post(QString endpoint, Body body)
{
    const QUrl url = ServiceEndpoint::accountUrl(m_baseUrl, endpoint);
    // Stops before any network use. The empty language passed to `m_text` selects the user's own,
    // as `post` is not told the caller's language.
    if (!url.isValid())
        throw ViewerError::server(m_text(QStringLiteral("server.invalid_url"), {}));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(requestTimeoutMs);
    request.setSslConfiguration(ServiceEndpoint::tlsConfiguration());
    // A redirect would carry the body elsewhere; the API never sends one.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // The unique_ptr deletes the reply however the coroutine ends, by an answer or by a throw.
    std::unique_ptr<QNetworkReply> reply(m_network->post(request, json::encodeRecord(body).value()));
    co_await qCoro(reply.get()).waitForFinished();

    // The presence of a status, not `error()`, tells a failed transfer from an answer: Qt also
    // sets an error for 4xx and 5xx replies, and their bodies may hold the sentence to show.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw transferError(*reply);
        throw ViewerError::server(m_text(QStringLiteral("server.invalid_response"), {}));
    }
    // Reading consumes the reply, so these bytes are kept for whichever decoding follows.
    const QByteArray answer = reply->read(maximumAnswerBytes);
    const int code = status.toInt();
    // With redirects left unfollowed, a 302 lands here as well and is reported as a failed
    // request.
    if (code < 200 || code > 299) {
        const auto message = json::decodeRecord<ViewerAccountMessageResponse>(answer);
        throw ViewerError::server(shownAnswer(
            message ? message->message : std::nullopt, m_text(QStringLiteral("server.request_failed"), {})));
    }
    // Decoding is strict here, unlike in the failure branch: there an unreadable body merely costs
    // the server's sentence, here it would leave the caller without a result, so it throws.
    co_return json::decodeRecordOrThrow<Answer>(answer);
}

// Registration and password reset share this call; the flag picks only the endpoint, while the
// body is the same for both.
QCoro::Task<QString> AccountApi::requestCode(QString email, bool passwordReset, QString language)
{
    const QString endpoint
        = passwordReset ? QStringLiteral("password-reset/code") : QStringLiteral("registration/code");
    AccountRequest::Code body { email, language };
    const auto answer
        = co_await post<AccountRequest::Code, ViewerAccountMessageResponse>(endpoint, std::move(body));
    co_return shownAnswer(
        answer.message, m_text(QStringLiteral("account.password_reset_code_sent"), language));
}

QCoro::Task<ViewerEnrollmentTokenResponse> AccountApi::verifyCode(
    QString email, QString code, bool passwordReset, QString language)
{
    const QString endpoint
        = passwordReset ? QStringLiteral("password-reset/verify") : QStringLiteral("registration/verify");
    AccountRequest::Verify body { email, code, language };
    co_return co_await post<AccountRequest::Verify, ViewerEnrollmentTokenResponse>(endpoint, std::move(body));
}

QCoro::Task<QString> AccountApi::changePassword(
    QString viewerId, QString currentPassword, QString newPassword, QString language)
{
    // The viewer is identified by id and current password in the body itself.
    AccountRequest::ChangePassword body { viewerId, currentPassword, newPassword, language };
    const auto answer = co_await post<AccountRequest::ChangePassword, ViewerAccountMessageResponse>(
        QStringLiteral("password-change"), std::move(body));
    co_return shownAnswer(answer.message, m_text(QStringLiteral("account.password_changed"), language));
}

QCoro::Task<QString> AccountApi::completePasswordReset(QString token, QString password, QString language)
{
    AccountRequest::CompletePasswordReset body { token, password, language };
    const auto answer = co_await post<AccountRequest::CompletePasswordReset, ViewerAccountMessageResponse>(
        QStringLiteral("password-reset/complete"), std::move(body));
    // Uses the same fallback text as `changePassword`, as both end with a new password in place.
    co_return shownAnswer(answer.message, m_text(QStringLiteral("account.password_changed"), language));
}

// Both consents are sent as given, false included; nothing is checked before the request goes out.
QCoro::Task<QString> AccountApi::completeRegistration(
    QString token, QString password, bool termsAccepted, bool privacyAccepted, QString language)
{
    AccountRequest::CompleteRegistration body { token, password, termsAccepted, privacyAccepted, language };
    const auto answer = co_await post<AccountRequest::CompleteRegistration, ViewerAccountMessageResponse>(
        QStringLiteral("registration/complete"), std::move(body));
    co_return shownAnswer(answer.message, m_text(QStringLiteral("account.registration_completed"), language));
}

} // namespace parlor
