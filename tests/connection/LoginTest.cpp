// Sign-in over the login socket against the test peer, and the proof on its own.
#include "PeerFixture.h"

#include "connection/LoginFailureMapping.h"
#include "connection/LoginProof.h"
#include "connection/NetworkError.h"
#include "connection/ViewerError.h"
#include "protocol/JsonDecodeError.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace parlor::test
{
namespace
{

// Exercises sign-in at three levels. The key derivation with its proof, and the mapping of failed
// answers, are called directly with tables of cases, while the LoginTest cases run whole logins of
// a ViewerConnection. Most of those first tell the peer process how to answer, then log in, then
// compare the error and the events the peer recorded. The peer and its settings are shared by the
// suite, so events are read from a sequence number taken before the login, and a lasting setting
// has to be put back. Timeouts run on a ManualClock that the test moves by hand.
const QString deviceId = QStringLiteral("connection-tests-device");

// RFC 6070-style known answer for PBKDF2-HMAC-SHA256 (password "password", salt "salt").
TEST(LoginProofTest, KeyDerivationMatchesKnownAnswers)
{
    struct Case {
        qint64 iterations;
        const char* hex;
    };
    // The counts build on each other: with 1 iteration the key is U1 alone, with 2 it is U1 xor
    // U2. The second row therefore catches a derivation that returns only the last HMAC, and the
    // third covers a long chain.
    for (const Case& c : { Case { 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b" },
             Case { 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43" },
             Case { 4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a" } }) {
        SCOPED_TRACE(c.iterations);
        // 32 bytes is exactly one SHA-256 output, so only the first PBKDF2 block is covered here.
        // toHex() writes lower case, and so must the table.
        EXPECT_EQ(
            LoginProof::deriveKeyPBKDF2("password", "salt", c.iterations, 32).toHex(), QByteArray(c.hex));
    }
}

// Rebuilds the proof by hand with OpenSSL's HMAC and compares it, then varies one input at a time.
TEST(LoginProofTest, ProofIsHmacOfTheNonceUnderTheDerivedKey)
{
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // The 19 bytes are not a multiple of three, so the encoded nonce ends in padding, which the
    // strict decoding has to accept.
    const QByteArray nonce = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10111213");
    const auto proof
        = LoginProof::computeAuthProof(QStringLiteral("Pässword"), salt.toBase64(), nonce.toBase64(), 1);
    ASSERT_TRUE(proof);
    // An HMAC-SHA256 is 32 bytes; Base64 turns them into 11 groups of 4 characters, 44 with the
    // padding.
    EXPECT_EQ(proof->size(), 44);

    // With one iteration the key is U1 = HMAC(password, salt || 00000001).
    const QByteArray password = QStringLiteral("Pässword").toUtf8();
    unsigned char u1[32];
    unsigned int length = 0;
    const QByteArray block = salt + QByteArray::fromHex("00000001");
    // Lengths are in bytes, not characters: the 8 characters of the password are 9 bytes in UTF-8,
    // because the umlaut takes two. A proof computed over another encoding would differ here.
    HMAC(EVP_sha256(), password.constData(), int(password.size()),
        reinterpret_cast<const unsigned char*>(block.constData()), size_t(block.size()), u1, &length);
    unsigned char mac[32];
    // The 32 raw bytes of U1 are the key and the decoded nonce is the message; neither goes in as
    // hex or Base64 text.
    HMAC(EVP_sha256(), u1, 32, reinterpret_cast<const unsigned char*>(nonce.constData()),
        size_t(nonce.size()), mac, &length);
    EXPECT_EQ(*proof, QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(mac), 32).toBase64()));

    // Stable for one challenge, different for any change of its inputs.
    EXPECT_EQ(LoginProof::computeAuthProof("Pässword", salt.toBase64(), nonce.toBase64(), 1), proof);
    EXPECT_NE(LoginProof::computeAuthProof("Passwörd", salt.toBase64(), nonce.toBase64(), 1), proof);
    // The extra byte is added before encoding, so the argument is still well-formed Base64 and
    // what changes is the decoded salt. The nonce is varied the same way below.
    EXPECT_NE(LoginProof::computeAuthProof("Pässword", (salt + 'x').toBase64(), nonce.toBase64(), 1), proof);
    EXPECT_NE(LoginProof::computeAuthProof("Pässword", salt.toBase64(), (nonce + 'x').toBase64(), 1), proof);
    EXPECT_NE(LoginProof::computeAuthProof("Pässword", salt.toBase64(), nonce.toBase64(), 2), proof);
}

// Each row spoils one field and leaves the other two usable, so a missing proof can be put down to
// that field. Qt's default Base64 decoding skips characters outside the alphabet, so a lenient
// decoder would still give a proof for the rows with a line break or a blank.
TEST(LoginProofTest, MalformedChallengesGiveNoProof)
{
    struct Case {
        const char* name;
        QString salt;
        QString nonce;
        qint64 iterations;
    };
    const QList<Case> cases {
        { "iterations 0", "c2FsdA==", "bm9uY2U=", 0 },
        { "iterations negative", "c2FsdA==", "bm9uY2U=", -5 },
        { "iterations above the cap", "c2FsdA==", "bm9uY2U=", 10'000'001 },
        { "salt with line break", "c2Fs\ndA==", "bm9uY2U=", 1 },
        { "salt in URL alphabet", "c2F-dA==", "bm9uY2U=", 1 },
        { "nonce without padding", "c2FsdA==", "bm9uY2U", 1 },
        { "nonce with blank", "c2FsdA==", "bm9u Y2U=", 1 },
    };
    for (const Case& c : cases)
        EXPECT_FALSE(LoginProof::computeAuthProof("pw", c.salt, c.nonce, c.iterations)) << c.name;
}

// The order the rows establish: a conflict flag that is true, then a known code, then the server's
// message, then the general text. A flag that is present but false counts as no conflict. Each
// failure is written as message, conflict flag, device name, code.
TEST(LoginFailureMappingTest, FirstRuleThatAppliesDecides)
{
    struct Case {
        const char* name;
        ViewerLoginFailure failure;
        ViewerError::Kind kind;
        QString description;
        std::optional<QString> deviceName;
    };
    // A letter under 300,000 combining marks is one character that takes seconds to lay out: the
    // sign-in screen shows the letter and its first 31 marks.
    const QString hostile = QStringLiteral("x") + QString(300'000, QChar(0x0301));
    // This is 32 UTF-16 units out of the 300,001 sent. The limit has to hold for the message and
    // for the device name, so each has its own row below.
    const QString shown = QStringLiteral("x") + QString(31, QChar(0x0301));
    const QList<Case> cases {
        { "conflict with name", { std::nullopt, true, "OTHER-PC", std::nullopt },
            ViewerError::Kind::loginConflict, "T(login.another_pc)", "OTHER-PC" },
        { "conflict without name", { std::nullopt, true, std::nullopt, std::nullopt },
            ViewerError::Kind::loginConflict, "T(login.another_pc)", std::nullopt },
        { "conflict beats code", { "m", true, std::nullopt, "login_busy" }, ViewerError::Kind::loginConflict,
            "T(login.another_pc)", std::nullopt },
        { "conflict false", { "Busy here", false, std::nullopt, std::nullopt }, ViewerError::Kind::server,
            "Busy here", std::nullopt },
        { "known code beats message", { "words", std::nullopt, std::nullopt, "login_busy" },
            ViewerError::Kind::server, "T(login.busy)", std::nullopt },
        { "code compared exactly", { std::nullopt, std::nullopt, std::nullopt, "LOGIN_BUSY" },
            ViewerError::Kind::server, "T(login.failed)", std::nullopt },
        { "unknown code with message", { "As sent", std::nullopt, std::nullopt, "login_other" },
            ViewerError::Kind::server, "As sent", std::nullopt },
        { "nothing", {}, ViewerError::Kind::server, "T(login.failed)", std::nullopt },
        { "message under marks", { hostile, std::nullopt, std::nullopt, std::nullopt },
            ViewerError::Kind::server, shown, std::nullopt },
        { "device name under marks", { std::nullopt, true, hostile, std::nullopt },
            ViewerError::Kind::loginConflict, "T(login.another_pc)", shown },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup returns the key wrapped in T(...), so the expected description shows which
        // key was chosen, independent of any real translation.
        const ViewerError error
            = mapLoginFailure(c.failure, [](const QString& key) { return testText(key); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.description(), c.description);
        // Rows without a device name expect nullopt, not an empty string.
        EXPECT_EQ(error.deviceName(), c.deviceName);
    }
}

class LoginTest : public PeerFixture
{
protected:
    QString demoId() { return peer().demoAccount().value("id").toString(); }
    QString demoPassword() { return peer().demoAccount().value("password").toString(); }

    // The error a login ends with, or a failure when it succeeds or throws something else.
    template <typename Error>
    std::optional<Error> loginError(
        ViewerConnection& connection, const QString& id, const QString& password, bool force = false)
    {
        // await() throws what the login ended with. The wanted type is caught first; any other
        // std::exception is recorded with its text. ADD_FAILURE does not stop the test, so callers
        // must check the optional before they dereference it.
        try {
            await(connection.login(id, password, deviceId, force));
        } catch (const Error& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "unexpected error: " << other.what();
            return std::nullopt;
        }
        ADD_FAILURE() << "the login succeeded";
        return std::nullopt;
    }

    // Every login closes its socket with 1000.
    void expectLoginClosedNormally(qint64 since)
    {
        // The sequence number must be taken before the login under test: with an older one, the
        // close of an earlier login could satisfy the wait.
        const QJsonObject closed = peer().waitEvent("login_closed", {}, since);
        EXPECT_EQ(closed.value("code").toInt(), 1000) << QJsonDocument(closed).toJson().toStdString();
    }
};

TEST_F(LoginTest, SignInReturnsTheAccessToken)
{
    auto connection = makeConnection();
    const ViewerLoginResponse response = await(connection->login(demoId(), demoPassword(), deviceId, false));
    EXPECT_FALSE(response.accessToken.isEmpty());
    EXPECT_EQ(response.accessPolicy, QStringLiteral("standard"));
    // This test makes a single login, so the sequence number from SetUp is precise enough to find
    // its events.
    const QJsonObject hello = peer().waitEvent("login_hello", {}, startSeq());
    EXPECT_FALSE(hello.isEmpty());
    expectLoginClosedNormally(startSeq());
    EXPECT_FALSE(connection->hasSessionSocket()) << "a login keeps nothing";
}

TEST_F(LoginTest, AnswersWithUpperCasedKeysAreRead)
{
    // A fresh connection for each style; the setting itself lives in the peer.
    for (const char* style : { "upper", "mixed" }) {
        SCOPED_TRACE(style);
        peer().expectOk("config", { { "set", QJsonObject { { "login_key_style", style } } } });
        auto connection = makeConnection();
        EXPECT_FALSE(
            await(connection->login(demoId(), demoPassword(), deviceId, false)).accessToken.isEmpty());
    }
    // The peer serves the whole suite, so without this the tests that follow would get answers
    // with altered keys.
    peer().expectOk("config", { { "set", QJsonObject { { "login_key_style", "exact" } } } });
}

// Runs every entry of loginFailureCodes through both stages, as the answer to the hello and as the
// answer to the proof. One connection serves all of them, so a refused login must leave it fit for
// the next.
TEST_F(LoginTest, EachFailureCodeShowsItsText)
{
    auto connection = makeConnection();
    for (const LoginFailureCode& known : loginFailureCodes) {
        for (const char* stage : { "hello", "proof" }) {
            SCOPED_TRACE(std::string(known.code) + " at " + stage);
            // Taken anew in each round, so that the close awaited below belongs to this login and
            // not to the previous one.
            const qint64 since = peer().lastSeq();
            peer().expectOk("reject_login", { { "stage", stage }, { "code", known.code } });
            const auto error = loginError<ViewerError>(*connection, demoId(), demoPassword());
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), ViewerError::Kind::server);
            EXPECT_EQ(error->description(), testText(QString::fromLatin1(known.key)));
            expectLoginClosedNormally(since);
        }
    }
}

TEST_F(LoginTest, TheServersOwnAnswersAreMapped)
{
    auto connection = makeConnection();
    struct Case {
        const char* name;
        QString stage;
        QJsonObject answer;
        QString description;
    };
    // An empty token counts as none, so the code beside it decides; a token that is a number is
    // not accepted either and gives the general text. In the last row a message turns an otherwise
    // complete challenge into a failure.
    const QList<Case> cases {
        { "unknown code with message", "proof",
            { { "code", "login_maintenance" }, { "message", "Down for repairs" } }, "Down for repairs" },
        { "unknown code alone", "proof", { { "code", "login_maintenance" } }, "T(login.failed)" },
        { "empty token with code", "proof", { { "accessToken", "" }, { "code", "invalid_credentials" } },
            "T(login.invalid_credentials)" },
        { "neither token nor failure", "proof", { { "accessToken", 5 } }, "T(login.failed)" },
        { "challenge with message", "hello",
            { { "salt", "c2FsdA==" }, { "iterations", 1 }, { "nonce", "bm9uY2U=" },
                { "message", "Not today" } },
            "Not today" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The raw answer has to be in place before the login starts, since the peer sends it in
        // the stage named here.
        peer().expectOk("login_raw", { { "stage", c.stage }, { "json", c.answer } });
        const auto error = loginError<ViewerError>(*connection, demoId(), demoPassword());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ViewerError::Kind::server);
        EXPECT_EQ(error->description(), c.description);
    }
}

// Nothing is prepared here: both refusals come from the peer's own check of the account and
// password.
TEST_F(LoginTest, WrongPasswordAndDisabledAccountAreRefusedByTheServer)
{
    auto connection = makeConnection();
    const auto wrong = loginError<ViewerError>(*connection, demoId(), demoPassword() + "x");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->description(), testText("login.invalid_credentials"));
    const auto disabled = loginError<ViewerError>(*connection, "disabled@parlorvine.test", "Disabled-2024");
    ASSERT_TRUE(disabled);
    EXPECT_EQ(disabled->description(), testText("login.account_disabled"));
}

TEST_F(LoginTest, ConflictNamesTheOtherDeviceAndForceTakesOver)
{
    // The conflict gets an account of its own, so the holder set below does not stand in the way
    // of logins with the demo account.
    peer().expectOk(
        "add_account", { { "account", "conflict@parlorvine.test" }, { "password", "Conflict-1" } });
    // A holder with a device id other than this file's deviceId is what makes the unforced login a
    // conflict.
    peer().expectOk("set_login_holder",
        { { "account", "conflict@parlorvine.test" }, { "deviceId", "other-device" },
            { "deviceName", "OTHER-PC" } });
    auto connection = makeConnection();
    const auto conflict = loginError<ViewerError>(*connection, "conflict@parlorvine.test", "Conflict-1");
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->kind(), ViewerError::Kind::loginConflict);
    EXPECT_EQ(conflict->deviceName(), QStringLiteral("OTHER-PC"));
    EXPECT_EQ(conflict->description(), testText("login.another_pc"));

    // The same credentials and device as in the refused attempt; only the force flag differs.
    const auto response = await(connection->login("conflict@parlorvine.test", "Conflict-1", deviceId, true));
    EXPECT_FALSE(response.accessToken.isEmpty());
}

// These challenges can be decoded but hold unusable values, so they end as a ViewerError of their
// own kind. A challenge that lacks a field is a decoding error, tested separately below.
TEST_F(LoginTest, MalformedChallengesAreInvalidAuthenticationAnswers)
{
    auto connection = makeConnection();
    struct Case {
        const char* name;
        QJsonObject challenge;
    };
    const QList<Case> cases {
        { "no iterations", { { "salt", "c2FsdA==" }, { "iterations", 0 }, { "nonce", "bm9uY2U=" } } },
        { "negative iterations", { { "salt", "c2FsdA==" }, { "iterations", -1 }, { "nonce", "bm9uY2U=" } } },
        // Such a count would keep a core busy for minutes: refused, not computed.
        { "iterations above the cap",
            { { "salt", "c2FsdA==" }, { "iterations", 2'000'000'000 }, { "nonce", "bm9uY2U=" } } },
        { "salt not Base64", { { "salt", "c2Fs dA==" }, { "iterations", 1 }, { "nonce", "bm9uY2U=" } } },
        { "nonce with line break",
            { { "salt", "c2FsdA==" }, { "iterations", 1 }, { "nonce", "bm9u\nY2U=" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 since = peer().lastSeq();
        peer().expectOk("login_raw", { { "stage", "hello" }, { "json", c.challenge } });
        const auto error = loginError<ViewerError>(*connection, demoId(), demoPassword());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ViewerError::Kind::invalidAuthenticationResponse);
        EXPECT_EQ(error->description(), testText("server.invalid_auth_response"));
        // The close is the sentinel: a proof would have come before it.
        expectLoginClosedNormally(since);
        EXPECT_TRUE(peer().events("login_proof", {}, since).isEmpty())
            << "no proof for a malformed challenge";
    }
}

// The iterations are left out altogether, not set to 0 as above. The decoding error reaches the
// caller as it is, without being turned into a ViewerError, and names both accepted spellings of
// the key.
TEST_F(LoginTest, UnreadableChallengeThrowsTheDecodingError)
{
    auto connection = makeConnection();
    peer().expectOk("login_raw",
        { { "stage", "hello" },
            { "json", QJsonObject { { "salt", "c2FsdA==" }, { "nonce", "bm9uY2U=" } } } });
    const auto error = loginError<json::JsonDecodeError>(*connection, demoId(), demoPassword());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), json::DecodeFailure::Kind::KeyNotFound);
    EXPECT_EQ(error->description(), QStringLiteral("Missing iterations or Iterations"));
}

TEST_F(LoginTest, ASilentServerTimesOutAfterOneMinute)
{
    // Declared before the connection, which holds only a pointer to it, so the clock outlives its
    // user.
    ManualClock clock;
    auto connection = makeConnection(&clock);
    // The peer answers after 3 s of real time; the viewer's clock runs out long before.
    peer().expectOk("reject_login", { { "stage", "hello" }, { "delay", 3 }, { "code", "login_busy" } });
    // Kept as a future and not awaited yet, because the test has to move the clock while the login
    // is pending.
    auto login = connection->login(demoId(), demoPassword(), deviceId, false);
    // Waiting for the hello makes sure the login has got as far as waiting for the server's answer
    // before time moves.
    ASSERT_FALSE(peer().waitEvent("login_hello", {}, startSeq()).isEmpty());
    clock.advance(59);
    // Lets pending events run, so that a timeout firing too early would show in the next check.
    drainEvents();
    EXPECT_FALSE(login.isReady());
    // 59 + 1 makes 60 s: the login must end at the full minute, not some time after it.
    clock.advance(1);
    try {
        await(std::move(login));
        ADD_FAILURE() << "the login succeeded";
    } catch (const ViewerError& error) {
        EXPECT_EQ(error.description(), testText("login.timed_out"));
    }
    // The viewer closes with 1000 at once, but the peer, still asleep, writes its late answer
    // before it reads the close frame, and then records the connection as dropped.
    allowViolation("login_close");
    EXPECT_TRUE(peer().events("login_proof", {}, startSeq()).isEmpty());
}

// The server accepts TCP connections but never writes a byte, so the wss handshake cannot finish.
// The minute therefore has to cover connecting too, not just the wait for an answer.
TEST_F(LoginTest, AServerThatNeverCompletesTheHandshakeTimesOut)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> accepted;
    // Taking the pending connection gives the test a sign that the client has arrived. The sockets
    // stay children of the server and go with it.
    QObject::connect(
        &silent, &QTcpServer::newConnection, [&] { accepted << silent.nextPendingConnection(); });

    ManualClock clock;
    ViewerConnection::Options options;
    // listen() was given no port, so the system picked a free one, which is read back here. The
    // address is set explicitly because this login must not go to the shared peer.
    options.baseUrl = QUrl(QStringLiteral("wss://127.0.0.1:%1/parlorvine/ws").arg(silent.serverPort()));
    options.clock = &clock;
    options.lookup = [](const QString& key, const QString& language) { return testText(key, language); };
    ViewerConnection connection(options);
    auto login = connection.login("someone", "pw", deviceId, false);
    // The clock may move only once the client has connected; otherwise the timeout would not be
    // tested in the middle of the handshake.
    ASSERT_TRUE(waitUntil([&] { return !accepted.isEmpty(); }));
    clock.advance(60);
    try {
        await(std::move(login));
        ADD_FAILURE() << "the login succeeded";
    } catch (const ViewerError& error) {
        EXPECT_EQ(error.description(), testText("login.timed_out"));
    }
}

// A socket lost in the middle of a login is a NetworkError, not a ViewerError: no answer came that
// could be mapped to a text.
TEST_F(LoginTest, ADroppedLoginSocketIsASocketError)
{
    auto connection = makeConnection();
    allowViolation("login_close"); // the peer's own close with 1011
    // Dropping at the proof stage means the hello and the challenge have gone through, so the loss
    // hits a login already under way.
    peer().expectOk("reject_login", { { "stage", "proof" }, { "drop", true } });
    const auto error = loginError<NetworkError>(*connection, demoId(), demoPassword());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NetworkError::Code::connectionFailed);
}

} // namespace
} // namespace parlor::test
