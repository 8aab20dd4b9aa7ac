// The account HTTP API against the test peer: every endpoint with its answers and errors.
#include "PeerFixture.h"

#include "connection/AccountApi.h"
#include "connection/NetworkError.h"
#include "connection/ServiceEndpoint.h"
#include "connection/ViewerError.h"
#include "protocol/JsonDecodeError.h"

#include <QTcpServer>

namespace parlor::test
{
namespace
{

const QString deviceId = QStringLiteral("account-tests-device");

// Runs the real client against the test peer and looks at both ends: what the client returns or
// throws, and what the peer received.
class AccountApiTest : public PeerFixture
{
protected:
    QString lastCode(const QString& purpose, const QString& email)
    {
        const QJsonArray codes = peer().command("account_codes").value("codes").toArray();
        // Searches from the newest code back, because a purpose and address can have several codes
        // and the last one issued is wanted.
        for (qsizetype i = codes.size() - 1; i >= 0; --i) {
            const QJsonObject entry = codes[i].toObject();
            if (entry.value("purpose").toString() == purpose && entry.value("email").toString() == email)
                return entry.value("code").toString();
        }
        ADD_FAILURE() << "no " << purpose.toStdString() << " code for " << email.toStdString();
        return {};
    }

    // The body the peer received for the newest request of an endpoint.
    QJsonObject lastBody(const QString& endpoint)
    {
        const QJsonArray requests
            = peer().events("account_request", { { "endpoint", endpoint } }, startSeq());
        // Without a request the result is an empty object, so a comparison with the expected body
        // fails instead of reading past the list.
        if (requests.isEmpty())
            return {};
        return requests.last().toObject().value("parsed").toObject();
    }

    // Turns an expected exception into a value. Success or another standard exception is recorded
    // as a test failure and gives nullopt, which is why callers assert the result before they read
    // it.
    template <typename Error, typename T> std::optional<Error> errorOf(QCoro::Task<T>&& task)
    {
        try {
            // The handler for the expected type must stay first: an Error derived from
            // std::exception would otherwise be caught by the general handler and reported as
            // unexpected.
            await(std::move(task));
        } catch (const Error& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "unexpected error: " << other.what();
            return std::nullopt;
        }
        ADD_FAILURE() << "the call succeeded";
        return std::nullopt;
    }
};

// Follows the steps in the order in which they depend on each other: the code that was sent is
// exchanged for an enrollment token, the token and a password complete the registration, and the
// sign-in shows that the peer really stored the account.
TEST_F(AccountApiTest, RegistrationByEmailCodeCreatesAnAccountThatCanSignIn)
{
    auto connection = makeConnection();
    const QString email = QStringLiteral("new.user@parlorvine.test");
    // The result is the looked-up text with its key and language. Registration uses the same key
    // as a password reset, so the name of the key is no mistake here.
    EXPECT_EQ(await(connection->accounts().requestCode(email, false, "de")),
        "T(account.password_reset_code_sent@de)");
    // The whole body is compared, so an additional field would fail as well as a missing one.
    EXPECT_EQ(lastBody("registration/code"), (QJsonObject { { "email", email }, { "language", "de" } }));

    const auto enrollment
        = await(connection->accounts().verifyCode(email, lastCode("registration", email), false, "de"));
    EXPECT_FALSE(enrollment.token.isEmpty());
    EXPECT_TRUE(enrollment.expiresAtUtc.has_value());

    EXPECT_EQ(await(connection->accounts().completeRegistration(
                  enrollment.token, "Strong-pass-1", true, true, "de")),
        "T(account.registration_completed@de)");
    const QJsonObject body = lastBody("registration/complete");
    EXPECT_EQ(body.value("termsAccepted"), QJsonValue(true)) << "Booleans, not strings";
    EXPECT_EQ(body.value("privacyAccepted"), QJsonValue(true));
    EXPECT_EQ(body.value("language"), QJsonValue("de"));

    EXPECT_FALSE(await(connection->login(email, "Strong-pass-1", deviceId, false)).accessToken.isEmpty());
}

TEST_F(AccountApiTest, PasswordResetAndChangeSetTheNewPassword)
{
    peer().expectOk("add_account",
        { { "account", "forgetful@parlorvine.test" }, { "password", "Old-pass-1" },
            { "email", "forgetful@parlorvine.test" } });
    auto connection = makeConnection();
    const QString email = QStringLiteral("forgetful@parlorvine.test");
    EXPECT_EQ(await(connection->accounts().requestCode(email, true, "fr")),
        "T(account.password_reset_code_sent@fr)");
    const auto enrollment
        = await(connection->accounts().verifyCode(email, lastCode("password-reset", email), true, "fr"));
    // QJsonObject returns its keys sorted, so this order is not the sending order. The body has no
    // mark for a reset; the endpoint alone tells it from a registration.
    EXPECT_EQ(lastBody("password-reset/verify").keys(), (QStringList { "code", "email", "language" }));
    EXPECT_EQ(await(connection->accounts().completePasswordReset(enrollment.token, "Reset-pass-2", "fr")),
        "T(account.password_changed@fr)");
    EXPECT_FALSE(await(connection->login(email, "Reset-pass-2", deviceId, false)).accessToken.isEmpty());

    // Changing needs the current password instead of a token. It works with "Reset-pass-2" only
    // because the reset before it took effect, so the steps cannot be swapped.
    EXPECT_EQ(await(connection->accounts().changePassword(email, "Reset-pass-2", "Changed-pass-3", "en")),
        "T(account.password_changed@en)");
    EXPECT_EQ(lastBody("password-change"),
        (QJsonObject { { "id", email }, { "currentPassword", "Reset-pass-2" },
            { "newPassword", "Changed-pass-3" }, { "language", "en" } }));
    EXPECT_FALSE(await(connection->login(email, "Changed-pass-3", deviceId, false)).accessToken.isEmpty());
}

TEST_F(AccountApiTest, TheServersMessageIsShownForSuccessAndError)
{
    auto connection = makeConnection();
    struct Case {
        const char* name;
        int status;
        QJsonValue body;
        const char* contentType;
        std::optional<QString> result; // success text, else the error's description
    };
    // A letter under 100,000 combining marks (as many as the answer's limit lets through, each
    // escaped) takes seconds to lay out: the sheet shows the letter and its first 31 marks.
    const QString hostile = QStringLiteral("x") + QString(100'000, QChar(0x0301));
    const QString shown = QStringLiteral("x") + QString(31, QChar(0x0301));
    // A case with a result is a success, and one with nullopt must throw. An empty object on
    // success falls back to the local text for the request.
    const QList<Case> cases {
        { "200 with message", 200, QJsonObject { { "message", "Check your inbox" } }, "application/json",
            "Check your inbox" },
        { "200 with a letter under marks", 200, QJsonObject { { "message", hostile } }, "application/json",
            shown },
        { "200 empty object", 200, QJsonObject {}, "application/json",
            "T(account.password_reset_code_sent@de)" },
        { "400 with message", 400, QJsonObject { { "message", "Too many requests" } }, "application/json",
            std::nullopt },
        { "409 with empty message", 409, QJsonObject { { "message", "" } }, "application/json",
            std::nullopt },
        { "500 with HTML", 500, "<html><body>Bad gateway</body></html>", "text/html", std::nullopt },
        { "403 without message", 403, QJsonObject { { "Message", "capitalised" } }, "application/json",
            std::nullopt },
        { "400 with a letter under marks", 400, QJsonObject { { "message", hostile } }, "application/json",
            std::nullopt },
    };
    // One text for each failing case, in the order of the table; a new failing case needs its text
    // at the same position. An empty message is passed on as it is, while HTML or a key spelled
    // "Message" counts as no message and gives the general text.
    const QStringList errorTexts { "Too many requests", "", "T(server.request_failed)",
        "T(server.request_failed)", shown };
    int errorIndex = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both code endpoints must treat an answer alike, so each case runs once for registration
        // and once for reset.
        for (bool reset : { false, true }) {
            const QString endpoint = reset ? "password-reset/code" : "registration/code";
            peer().expectOk("account_reply",
                { { "endpoint", endpoint }, { "status", c.status }, { "body", c.body },
                    { "contentType", c.contentType } });
            if (c.result) {
                EXPECT_EQ(
                    await(connection->accounts().requestCode("x@parlorvine.test", reset, "de")), *c.result);
            } else {
                const auto error = errorOf<ViewerError>(
                    connection->accounts().requestCode("x@parlorvine.test", reset, "de"));
                ASSERT_TRUE(error);
                EXPECT_EQ(error->kind(), ViewerError::Kind::server);
                EXPECT_EQ(error->description(), errorTexts[errorIndex]);
            }
        }
        // Moves on after both endpoints, as they share one expected text. Inside the inner loop it
        // would skip ahead by two.
        if (!c.result)
            ++errorIndex;
    }
}

// A success status is not enough: an answer that lacks what the call needs is reported as a
// decoding error, not as a server error. The cases are an empty body, a missing token, a key in
// the wrong case and a number in place of a text.
TEST_F(AccountApiTest, UndecodableSuccessAnswersThrowTheDecodingError)
{
    auto connection = makeConnection();
    struct Case {
        const char* name;
        const char* endpoint;
        int status;
        QJsonValue body;
    };
    const QList<Case> cases {
        { "204 without body", "password-change", 204, "" },
        { "verify without token", "registration/verify", 200,
            QJsonObject { { "expiresAtUtc", "2030-01-01T00:00:00Z" } } },
        { "verify with upper-cased key", "password-reset/verify", 200, QJsonObject { { "Token", "abc" } } },
        { "message of the wrong kind", "password-reset/complete", 200, QJsonObject { { "message", 5 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer().expectOk(
            "account_reply", { { "endpoint", c.endpoint }, { "status", c.status }, { "body", c.body } });
        // Converted to QString because comparing the char pointer with a literal would compare
        // addresses, not text.
        const QString endpoint = QString::fromLatin1(c.endpoint);
        std::optional<json::JsonDecodeError> error;
        if (endpoint == "password-change")
            error
                = errorOf<json::JsonDecodeError>(connection->accounts().changePassword("id", "a", "b", "en"));
        else if (endpoint == "password-reset/complete")
            error = errorOf<json::JsonDecodeError>(
                connection->accounts().completePasswordReset("t", "p", "en"));
        else
            error = errorOf<json::JsonDecodeError>(connection->accounts().verifyCode(
                "x@parlorvine.test", "123456", endpoint.startsWith("password"), "en"));
        EXPECT_TRUE(error);
    }
}

// No reply is prepared here, so the peer judges the input itself. Its sentences arrive without the
// T(...) mark of a local lookup, which shows that they are passed on unchanged.
TEST_F(AccountApiTest, TheServiceRefusesBadInputWithItsOwnWords)
{
    auto connection = makeConnection();
    const auto badEmail
        = errorOf<ViewerError>(connection->accounts().requestCode("not-an-address", false, "en"));
    ASSERT_TRUE(badEmail);
    EXPECT_EQ(badEmail->description(), "The e-mail address is not valid.");
    const auto wrongCode
        = errorOf<ViewerError>(connection->accounts().verifyCode("x@parlorvine.test", "000000", false, "en"));
    ASSERT_TRUE(wrongCode);
    EXPECT_EQ(wrongCode->description(), "The code is wrong or has expired.");
    // The id is that of an existing account, so the password is the one thing wrong with this
    // request.
    const auto wrongPassword = errorOf<ViewerError>(connection->accounts().changePassword(
        peer().demoAccount().value("id").toString(), "wrong-password", "Whatever-pass-1", "en"));
    ASSERT_TRUE(wrongPassword);
    EXPECT_EQ(wrongPassword->description(), "The ID or the current password is wrong.");
}

TEST_F(AccountApiTest, AddressWithoutHostAndUnreachableServiceFail)
{
    ViewerConnection::Options options;
    // A file address has no host to connect to, so the call fails with a ViewerError and a local
    // text.
    options.baseUrl = QUrl(QStringLiteral("file:///parlorvine/ws"));
    options.lookup = [](const QString& key, const QString& language) { return testText(key, language); };
    ViewerConnection hostless(options);
    const auto invalid
        = errorOf<ViewerError>(hostless.accounts().requestCode("x@parlorvine.test", false, "en"));
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->description(), "T(server.invalid_url)");

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // Listening first lets the system pick a free port. The number must be read before close,
    // after which the server reports port 0.
    const quint16 port = closed.serverPort();
    closed.close(); // nothing listens there any more
    options.baseUrl = QUrl(QStringLiteral("wss://127.0.0.1:%1/parlorvine/ws").arg(port));
    ViewerConnection unreachable(options);
    const auto refused
        = errorOf<NetworkError>(unreachable.accounts().requestCode("x@parlorvine.test", false, "en"));
    ASSERT_TRUE(refused);
    // A refused connection comes as a NetworkError with a code, so callers can tell it from a
    // refusal by the service, which is a ViewerError.
    EXPECT_EQ(refused->code(), NetworkError::Code::connectionFailed);
}

// The address keeps host and port, changes the scheme to https even for "ws", and drops the query.
// A last path segment "ws" is removed before "auth/viewer/" and the endpoint are added, so
// "/parlorvine/ws" becomes "/parlorvine/auth/viewer/e", while "/socket" stays as part of the path.
TEST(ServiceEndpointTest, AccountAddressIsHttpsOnTheServiceHost)
{
    struct Case {
        const char* base;
        const char* expected;
    };
    for (const Case& c : { Case { "wss://connect.parlorvine.app/parlorvine/ws",
                               "https://connect.parlorvine.app/parlorvine/auth/viewer/e" },
             Case { "wss://127.0.0.1:8443/parlorvine/ws?role=viewer",
                 "https://127.0.0.1:8443/parlorvine/auth/viewer/e" },
             Case { "ws://example.test/ws", "https://example.test/auth/viewer/e" },
             Case { "wss://example.test/socket", "https://example.test/socket/auth/viewer/e" } }) {
        EXPECT_EQ(ServiceEndpoint::accountUrl(QUrl(c.base), "e").toString(), QString(c.expected)) << c.base;
    }
    // Without a host the result is an invalid QUrl, which a caller has to check before using it.
    EXPECT_FALSE(ServiceEndpoint::accountUrl(QUrl("file:///x/ws"), "e").isValid());
}

} // namespace
} // namespace parlor::test
