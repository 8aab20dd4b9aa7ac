// The connection's parts that need no peer: its initial state, the preference's raw values,
// the service address, the socket channel's time-outs on a manual clock, what it lets wait
// unread, and a send the far side never takes in.
#include "AsyncTestSupport.h"

#include "connection/NetworkError.h"
#include "connection/ServiceEndpoint.h"
#include "connection/ViewerConnection.h"
#include "connection/WebSocketChannel.h"
#include "core/ManualClock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace parlor::test
{
namespace
{

// Awaits a task that must fail with a network error of `code`; `otherwise` says what it did.
template <typename T>
void expectNetworkError(QCoro::Task<T>&& task, NetworkError::Code code, const char* otherwise)
{
    try {
        await(std::move(task));
        ADD_FAILURE() << otherwise;
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.code(), code);
    }
}

TEST(ViewerConnectionStateTest, AFreshConnectionIsIdle)
{
    ViewerConnection connection;
    EXPECT_EQ(connection.sessionGeneration(), 0u);
    EXPECT_EQ(connection.participantCount(), 1);
    EXPECT_EQ(connection.transportPreference(), SessionTransportPreference::automatic);
    EXPECT_EQ(connection.systemAudioQuality(), SystemAudioQuality::automatic);
    EXPECT_FALSE(connection.systemAudioEnabled());
    EXPECT_FALSE(connection.hasSessionSocket());
    EXPECT_FALSE(connection.hasSessionEncryption());
    EXPECT_EQ(connection.directTransport(), nullptr);
}

TEST(ViewerConnectionStateTest, LeavingWithoutASessionOnlyRaisesTheGeneration)
{
    ViewerConnection connection;
    await(connection.applyTransportPreference(SessionTransportPreference::relay));
    await(connection.leaveSession());
    EXPECT_EQ(connection.sessionGeneration(), 1u);
    EXPECT_EQ(connection.transportPreference(), SessionTransportPreference::automatic);
}

TEST(SessionTransportPreferenceTest, OnlyTheExactRawValuesMakeAPreference)
{
    for (auto preference : allSessionTransportPreferences)
        EXPECT_EQ(sessionTransportPreferenceFromRaw(raw(preference)), preference);
    for (const char* text : { "Automatic", "DIRECT", "Relay", "", " relay", "p2p" })
        EXPECT_FALSE(sessionTransportPreferenceFromRaw(QString::fromLatin1(text))) << text;
}

TEST(ServiceEndpointTest, TheEnvironmentNamesATestServiceElseTheDefaultIsUsed)
{
    const QByteArray saved = qgetenv(ServiceEndpoint::serviceUrlVariable);
    qputenv(ServiceEndpoint::serviceUrlVariable, "wss://127.0.0.1:4443/parlorvine/ws");
    EXPECT_EQ(ServiceEndpoint::serviceUrl(), QUrl("wss://127.0.0.1:4443/parlorvine/ws"));
    qputenv(ServiceEndpoint::serviceUrlVariable, "not a url");
    EXPECT_EQ(ServiceEndpoint::serviceUrl(), QUrl(ServiceEndpoint::defaultServiceUrl));
    qunsetenv(ServiceEndpoint::serviceUrlVariable);
    EXPECT_EQ(ServiceEndpoint::serviceUrl(), QUrl(ServiceEndpoint::defaultServiceUrl));
    EXPECT_EQ(ServiceEndpoint::serviceUrl().path(), "/parlorvine/ws");
    if (!saved.isNull())
        qputenv(ServiceEndpoint::serviceUrlVariable, saved);
}

TEST(ServiceEndpointTest, LoginAddressCarriesOnlyTheRole)
{
    EXPECT_EQ(ServiceEndpoint::loginUrl(QUrl("wss://h.test:1/parlorvine/ws?x=1")).toString(),
        "wss://h.test:1/parlorvine/ws?role=viewer-auth");
}

TEST(ServiceEndpointTest, SessionAddressEncodesEveryValue)
{
    const QUrl base("wss://h.test/parlorvine/ws");
    const QUrl url
        = ServiceEndpoint::sessionUrl(base, { "Ann's PC & Co+1 = Zürich", "123456", false, false, {} });
    EXPECT_EQ(url.query(QUrl::FullyEncoded),
        "role=viewer&name=Ann%27s%20PC%20%26%20Co%2B1%20%3D%20Z%C3%BCrich&code=123456&join=true");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("name", QUrl::FullyDecoded), "Ann's PC & Co+1 = Zürich");
}

TEST(ServiceEndpointTest, MachineNameIsNeverEmpty)
{
    EXPECT_FALSE(machineDisplayName().isEmpty());
    EXPECT_EQ(newHexIdentifier().size(), 32);
    EXPECT_NE(newHexIdentifier(), newHexIdentifier());
}

TEST(WebSocketChannelTest, OpeningTimesOutOnTheClockAndReceivingFailsAfterwards)
{
    QTcpServer silent; // accepts the connection and never answers the handshake
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    ManualClock clock;
    auto channel = WebSocketChannel::create(clock, ServiceEndpoint::tlsConfiguration());
    channel->open(QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(silent.serverPort()))), 60);
    auto receiving = channel->receive();
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    clock.advance(59.9);
    drainEvents();
    EXPECT_FALSE(receiving.isReady());
    clock.advance(0.1);
    expectNetworkError(
        std::move(receiving), NetworkError::Code::timedOut, "received from a socket that never opened");
    expectNetworkError(
        channel->sendText("late"), NetworkError::Code::timedOut, "sent on a socket that never opened");
}

TEST(WebSocketChannelTest, ARefusedConnectionFailsTheWaiters)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    ManualClock clock;
    auto channel = WebSocketChannel::create(clock, ServiceEndpoint::tlsConfiguration());
    channel->open(QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port))), 60);
    try {
        await(channel->waitOpen());
        ADD_FAILURE() << "opened a refused connection";
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.code(), NetworkError::Code::connectionFailed);
        EXPECT_FALSE(error.description().isEmpty());
    }
}

// A plain WebSocket server on loopback with one client at a time, whose messages the test sends.
class LoopbackServer
{
public:
    LoopbackServer()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QWebSocketServer::newConnection, [this] {
            m_client.reset(m_server.nextPendingConnection());
            QObject::connect(m_client.get(), &QWebSocket::disconnected, [this] { m_clientGone = true; });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(m_server.serverPort())); }
    bool waitClient()
    {
        return waitUntil([&] { return m_client != nullptr; });
    }
    void send(const QByteArray& bytes) { m_client->sendBinaryMessage(bytes); }
    bool clientGone() const { return m_clientGone; }

private:
    QWebSocketServer m_server { QStringLiteral("loopback"), QWebSocketServer::NonSecureMode };
    std::unique_ptr<QWebSocket> m_client;
    bool m_clientGone = false;
};

constexpr quint64 testMessageLimit = 64 * 1024;
constexpr qsizetype pieceBytes = 16 * 1024;
// What may wait unread, in bytes with each message's overhead: four of the largest messages.
constexpr quint64 unreadAllowed = testMessageLimit * 4;
// What each waiting message counts for besides its bytes.
constexpr quint64 overheadBytes = 256;

// A channel with the test's message limit, open to `server`'s one client; none when the server
// saw no client.
std::shared_ptr<WebSocketChannel> openChannel(LoopbackServer& server, ManualClock& clock)
{
    auto channel = WebSocketChannel::create(clock, ServiceEndpoint::tlsConfiguration(), testMessageLimit);
    channel->open(QNetworkRequest(server.url()), 60);
    await(channel->waitOpen());
    return server.waitClient() ? channel : nullptr;
}

// A far side that goes on sending while the reader is held up (by a send it never takes in, or by
// sending faster than anything is handled): the channel keeps at most four of the largest
// messages, then drops the socket; the reader still gets what waited, in order, then the failure.
// Empty messages cost the far side nothing to send: each counts for its overhead, so a flood of
// them is cut off as well.
TEST(WebSocketChannelTest, AHeldUpReaderLetsAtMostFourLargestMessagesWaitThenTheSocketIsDropped)
{
    const struct {
        const char* name;
        qsizetype bytes;
    } cases[] = { { "pieces of a quarter of the largest", pieceBytes }, { "empty messages", 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        ManualClock clock;
        const auto channel = openChannel(server, clock);
        ASSERT_TRUE(channel);
        const int allowed = int(unreadAllowed / (quint64(c.bytes) + overheadBytes));

        for (int i = 0; i < 2 * allowed; ++i)
            server.send(QByteArray(c.bytes, char(i)));
        ASSERT_TRUE(waitUntil([&] { return channel->failure().has_value(); }))
            << "the channel kept taking in what nobody reads";
        EXPECT_EQ(channel->failure()->code(), NetworkError::Code::connectionFailed);
        EXPECT_LE(channel->unreadBytes(), unreadAllowed);
        ASSERT_TRUE(waitUntil([&] { return server.clientGone(); })) << "the socket was not dropped";
        EXPECT_LE(channel->unreadBytes(), unreadAllowed);

        int handedOut = 0;
        try {
            for (;;) {
                const WebSocketChannel::Incoming next = await(channel->receive());
                EXPECT_EQ(next.bytes, QByteArray(c.bytes, char(handedOut))) << "in socket order";
                ++handedOut;
            }
        } catch (const NetworkError& error) {
            EXPECT_EQ(error.code(), NetworkError::Code::connectionFailed);
        }
        EXPECT_EQ(handedOut, allowed);
        EXPECT_EQ(channel->unreadBytes(), 0u);
    }
}

// A WebSocket server on loopback that answers the opening handshake and then reads nothing more,
// or (with a rate) reads a little at a time: a slow uplink. Deaf, once the connection's buffers
// are full, nothing the client sends moves any further. It runs on a thread of its own with plain
// sockets, so that no event loop reads for it.
class DeafServer
{
public:
    enum class Security { plain, tls };

    // Reads `bytesPerTick` every `tickMs` once the socket is open; nothing with 0. Over TLS the
    // server is only ever deaf.
    explicit DeafServer(int bytesPerTick = 0, int tickMs = 0, Security security = Security::plain)
        : m_bytesPerTick(bytesPerTick)
        , m_tickMs(tickMs)
        , m_security(security)
    {
        EXPECT_TRUE(security == Security::plain || bytesPerTick == 0);
        if (security == Security::tls)
            m_tls.reset(makeServerContext());
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096; // a small window, taken over by the accepted socket
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 1), 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~DeafServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_stopped.notify_all();
        m_thread.join();
        ::close(m_listener);
        if (m_client >= 0)
            ::close(m_client);
    }
    QUrl url() const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2/")
                        .arg(m_security == Security::tls ? QStringLiteral("wss") : QStringLiteral("ws"))
                        .arg(m_port));
    }

private:
    struct ContextFree {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    struct SessionFree {
        void operator()(SSL* session) const { SSL_free(session); }
    };

    // A context with a throwaway P-256 key and a self-signed certificate for it (the channel under
    // test is told not to verify it: what is tested is what happens after the handshake).
    static SSL_CTX* makeServerContext()
    {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* certificate = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
            reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
        X509_set_pubkey(certificate, key);
        EXPECT_GT(X509_sign(certificate, key, EVP_sha256()), 0);
        EXPECT_EQ(SSL_CTX_use_certificate(context, certificate), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey(context, key), 1);
        X509_free(certificate);
        EVP_PKEY_free(key);
        return context;
    }

    ssize_t readSome(char* buffer, size_t size)
    {
        if (m_session)
            return SSL_read(m_session.get(), buffer, int(size));
        return ::read(m_client, buffer, size);
    }
    ssize_t writeAll(const QByteArray& bytes)
    {
        if (m_session)
            return SSL_write(m_session.get(), bytes.constData(), int(bytes.size()));
        return ::write(m_client, bytes.constData(), size_t(bytes.size()));
    }

    void serve()
    {
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            return;
        m_client = client;
        if (m_tls) {
            m_session.reset(SSL_new(m_tls.get()));
            SSL_set_fd(m_session.get(), client);
            if (SSL_accept(m_session.get()) != 1) {
                ADD_FAILURE() << "the TLS handshake failed";
                return;
            }
        }
        QByteArray request;
        char buffer[1024];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = readSome(buffer, sizeof buffer);
            if (got <= 0)
                return;
            request.append(buffer, got);
        }
        QByteArray key;
        for (const QByteArray& line : request.split('\n')) {
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(line.indexOf(':') + 1).trimmed();
        }
        const QByteArray reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                 "Connection: Upgrade\r\nSec-WebSocket-Accept: "
            + QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                  .toBase64()
            + "\r\n\r\n";
        EXPECT_EQ(writeAll(reply), reply.size());
        std::unique_lock lock(m_mutex);
        if (m_bytesPerTick == 0) {
            // From here on nothing is read, until the test ends.
            m_stopped.wait(lock, [this] { return m_stop; });
            return;
        }
        // Each tick takes its share piece by piece, as the small window lets it through.
        std::vector<char> piece(static_cast<size_t>(m_bytesPerTick));
        while (!m_stopped.wait_for(lock, std::chrono::milliseconds(m_tickMs), [this] { return m_stop; })) {
            const auto tickEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_tickMs);
            size_t taken = 0;
            while (taken < piece.size() && std::chrono::steady_clock::now() < tickEnd) {
                const ssize_t got = ::recv(client, piece.data(), piece.size() - taken, MSG_DONTWAIT);
                if (got > 0) {
                    taken += size_t(got);
                    m_received += quint64(got);
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        }
    }

public:
    // Bytes read after the handshake.
    quint64 received()
    {
        const std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    const int m_bytesPerTick;
    const int m_tickMs;
    const Security m_security;
    std::unique_ptr<SSL_CTX, ContextFree> m_tls;
    std::unique_ptr<SSL, SessionFree> m_session;
    quint64 m_received = 0;

    int m_listener = -1;
    int m_client = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
};

// A channel open to `server` whose sends fail once nothing moved for `stallSeconds`.
std::shared_ptr<WebSocketChannel> openWithStallTime(
    DeafServer& server, ManualClock& clock, double stallSeconds)
{
    QSslConfiguration tls = ServiceEndpoint::tlsConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // the deaf server's certificate is a throwaway
    auto channel = WebSocketChannel::create(clock, tls);
    channel->setSendStallSeconds(stallSeconds);
    channel->open(QNetworkRequest(server.url()), 60);
    await(channel->waitOpen());
    return channel;
}

// A far side that stops taking in what the viewer sends must not hold the send, nor the receive
// loop that awaits it, for good: once nothing has been written for the stall time, the send fails
// (timed out) and the socket is dropped. Over TLS too, where the text is taken from the socket as
// soon as it is encrypted and what waits is the encrypted bytes below it.
void PrintTo(DeafServer::Security security, std::ostream* out)
{
    *out << (security == DeafServer::Security::tls ? "TLS" : "plain");
}

class DeafFarSideTest : public testing::TestWithParam<DeafServer::Security>
{
};

INSTANTIATE_TEST_SUITE_P(WebSocketChannelTest, DeafFarSideTest,
    testing::Values(DeafServer::Security::plain, DeafServer::Security::tls),
    [](const testing::TestParamInfo<DeafServer::Security>& info) {
        return info.param == DeafServer::Security::tls ? std::string("Tls") : std::string("Plain");
    });

TEST_P(DeafFarSideTest, ASendTheFarSideNeverTakesInFailsOnceNothingMovesForTheStallTime)
{
    DeafServer server(0, 0, GetParam());
    ManualClock clock;
    constexpr double stallSeconds = 1.0;
    const auto channel = openWithStallTime(server, clock, stallSeconds);

    // More than the loopback connection's buffers hold on both ends.
    QElapsedTimer sending;
    sending.start();
    auto state = std::make_shared<detail::AwaitState<bool>>();
    detail::collect(channel->sendText(QByteArray(64 * 1024 * 1024, 'x')), state);
    ASSERT_TRUE(waitUntil([&] { return state->done; }))
        << "the send still waits on a far side that takes nothing in";
    EXPECT_GE(sending.elapsed(), qint64(stallSeconds * 1000)) << "the send failed before the stall time";
    ASSERT_TRUE(state->error) << "a send that never went was reported sent";
    try {
        std::rethrow_exception(state->error);
    } catch (const NetworkError& error) {
        EXPECT_EQ(error.code(), NetworkError::Code::timedOut);
    }
    EXPECT_FALSE(channel->isOpen());
    expectNetworkError(
        channel->sendText("after"), NetworkError::Code::timedOut, "sent on a channel that failed");
}

// A slow uplink is no stall: a message that takes several times the stall time to go out, while
// the socket goes on writing a little at a time, is sent whole and the socket stays up.
TEST(WebSocketChannelTest, ASendThatKeepsMovingOnASlowLinkIsNotAStall)
{
    // 300 kB/s: the client's system queue (megabytes) takes well over the stall time to drain far
    // enough to take more from the socket, and the message, larger than every buffer on the way,
    // takes several seconds in all.
    DeafServer server(6 * 1024, 20);
    ManualClock clock;
    constexpr double stallSeconds = 1.0;
    const auto channel = openWithStallTime(server, clock, stallSeconds);

    constexpr qsizetype messageBytes = 6 * 1024 * 1024;
    QElapsedTimer sending;
    sending.start();
    auto state = std::make_shared<detail::AwaitState<bool>>();
    detail::collect(channel->sendText(QByteArray(messageBytes, 'x')), state);
    ASSERT_TRUE(waitUntil([&] { return state->done; }, 120'000)) << "the send never ended";
    EXPECT_FALSE(state->error) << "a send that kept moving was taken for a stall";
    ASSERT_GE(sending.elapsed(), qint64(2 * stallSeconds * 1000))
        << "the link was not slow enough to show anything: the send took " << sending.elapsed() << " ms";
    EXPECT_TRUE(channel->isOpen());
    EXPECT_TRUE(waitUntil([&] { return server.received() >= quint64(messageBytes); }, 60'000))
        << "the far side got " << server.received() << " bytes";
}

// A sent message goes to the system at once, not at the event loop's next turn behind the work
// already queued there (a screen made and drawn): the agent waits for the answer to its key.
TEST(WebSocketChannelTest, ASentMessageLeavesAheadOfTheWorkQueuedBeforeIt)
{
    DeafServer server(64 * 1024, 1);
    ManualClock clock;
    const auto channel = openWithStallTime(server, clock, WebSocketChannel::defaultSendStallSeconds);
    const QByteArray message(200, 'k');
    std::optional<bool> arrivedMeanwhile;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            // Holds the main thread until the far side has the message, or for 5 s.
            QElapsedTimer held;
            held.start();
            while (server.received() < quint64(message.size()) && held.elapsed() < 5'000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            arrivedMeanwhile = server.received() >= quint64(message.size());
        },
        Qt::QueuedConnection);
    auto state = std::make_shared<detail::AwaitState<bool>>();
    detail::collect(channel->sendText(message), state);
    ASSERT_TRUE(waitUntil([&] { return state->done && arrivedMeanwhile.has_value(); }))
        << "the send or the queued work never ended";
    EXPECT_FALSE(state->error);
    EXPECT_TRUE(*arrivedMeanwhile) << "the message waited for the work queued before it";
}

// A reader that keeps up is never cut off, however much passes through in all.
TEST(WebSocketChannelTest, AReaderThatKeepsUpTakesEverything)
{
    LoopbackServer server;
    ManualClock clock;
    const auto channel = openChannel(server, clock);
    ASSERT_TRUE(channel);
    // Four times what may wait, one at a time.
    for (int i = 0; i < int(4 * unreadAllowed / pieceBytes); ++i) {
        server.send(QByteArray(pieceBytes, char(i)));
        EXPECT_EQ(await(channel->receive()).bytes, QByteArray(pieceBytes, char(i)));
    }
    EXPECT_FALSE(channel->failure().has_value());
    EXPECT_EQ(channel->unreadBytes(), 0u);
}

} // namespace
} // namespace parlor::test
