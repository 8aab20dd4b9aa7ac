/*
 * Runs the sign-in conversation as one coroutine: it opens a socket, sends the hello, answers the
 * server's challenge with a proof derived from the password, and returns the response that carries
 * the access token. Each step needs the answer of the one before it. Every failure after opening
 * is caught and held until the socket has been closed, then thrown to the caller.
 */
#include "connection/LoginExchange.h"

#include "connection/LoginFailureMapping.h"
#include "connection/LoginProof.h"
#include "connection/NetworkError.h"
#include "connection/ServiceEndpoint.h"
#include "connection/ViewerError.h"
#include "connection/WebSocketChannel.h"
#include "core/PoolWork.h"
#include "protocol/JsonCodec.h"

#include <QCoroFuture>

namespace parlor
{

namespace
{

// One field being present is enough, even `conflict` set to false. A record with none of the three
// is not a refusal, and the same bytes are then read as a challenge.
bool isFailureAnswer(const std::optional<ViewerLoginFailure>& failure)
{
    return failure && (failure->message || failure->conflict || failure->code);
}

// The references stay valid because callers await this in the same full expression that creates
// the JSON temporary, which lives until the await completes.
QCoro::Task<void> sendJson(WebSocketChannel& socket, const QByteArray& json)
{
    co_await socket.sendText(json);
}

} // namespace

LoginExchange::LoginExchange(
    QUrl baseUrl, Clock& clock, double timeoutSeconds, std::function<QString(const QString&)> text)
    : m_baseUrl(std::move(baseUrl))
    , m_clock(clock)
    , m_timeoutSeconds(timeoutSeconds)
    , m_text(std::move(text))
{
}

QCoro::Task<ViewerLoginResponse> LoginExchange::run(
    QString viewerId, QString password, QString deviceId, bool force)
{
    // Copied into the coroutine frame, so no member of this object is read after the first
    // suspension.
    const auto lookup = m_text;
    const double timeout = m_timeoutSeconds;
    auto socket = WebSocketChannel::create(m_clock, ServiceEndpoint::tlsConfiguration(), maximumMessageBytes);
    socket->open(QNetworkRequest(ServiceEndpoint::loginUrl(m_baseUrl)), timeout);

    std::optional<ViewerLoginResponse> response;
    std::exception_ptr failure;
    try {
        ViewerLoginHello hello { viewerId, deviceId, machineDisplayName(), force };
        co_await sendJson(*socket, json::encodeRecord(hello).value());

        // The limit applies to each receive separately, so a whole sign-in can last longer than
        // one `timeout`.
        const QByteArray first = (co_await socket->receive(timeout)).bytes;
        const auto refused = json::decodeRecord<ViewerLoginFailure>(first);
        if (isFailureAnswer(refused))
            throw mapLoginFailure(*refused, lookup);
        const auto challenge = json::decodeRecordOrThrow<ViewerLoginChallenge>(first);

        // The server picks the cost of PBKDF2; it runs on a pool thread so the window stays live.
        QFuture<std::optional<QString>> derivation = runOnPool([password, challenge] {
            // The lambda owns copies of the password and challenge, so the pool thread shares no
            // strings by reference with the coroutine.
            return LoginProof::computeAuthProof(
                password, challenge.salt, challenge.nonce, challenge.iterations);
        });
        co_await qCoro(derivation).waitForFinished();
        // The derivation has finished by now, so `result()` does not block the main thread.
        const std::optional<QString> proof = derivation.result();
        if (!proof)
            throw ViewerError::invalidAuthenticationResponse(
                lookup(QStringLiteral("server.invalid_auth_response")));
        const ViewerLoginProof answer { *proof }; // a named local: see AccountApi.cpp
        co_await sendJson(*socket, json::encodeRecord(answer).value());

        const QByteArray second = (co_await socket->receive(timeout)).bytes;
        const auto accepted = json::decodeRecord<ViewerLoginResponse>(second);
        // A response with an empty token is no success; it falls through to the failure branches.
        if (accepted && !accepted->accessToken.isEmpty()) {
            response = accepted;
        } else if (const auto rejected = json::decodeRecord<ViewerLoginFailure>(second)) {
            // No `isFailureAnswer` check here: without a usable token the sign-in has failed
            // anyway, and a record with no fields set maps to the generic text.
            throw mapLoginFailure(*rejected, lookup);
        } else {
            throw ViewerError::server(lookup(QStringLiteral("login.failed")));
        }
    } catch (const NetworkError& error) {
        // A silent server must not hold the sign-in for good: its time-out is shown like any
        // other refusal. Other socket failures go on as the platform reported them.
        if (error.code() == NetworkError::Code::timedOut)
            failure = std::make_exception_ptr(ViewerError::server(lookup(QStringLiteral("login.timed_out"))));
        else
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success and failure alike, which is why the handlers store the exception. A
    // co_await is not allowed inside a handler, but closing here needs none.
    socket->close(QWebSocketProtocol::CloseCodeNormal);
    if (failure)
        std::rethrow_exception(failure);
    // Never empty here: the branches that leave `response` unset all throw, and that was rethrown
    // above.
    co_return *response;
}

} // namespace parlor
