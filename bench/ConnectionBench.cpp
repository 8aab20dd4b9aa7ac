// Relay video through the connection: sealed 256 KiB frames sent by an agent over a loopback
// WebSocket, received by ViewerConnection's receive loop, opened and handed to the model's
// callback, in frames per second; against the bare AES-256-GCM decryption of the same bytes in
// the same run. The agent (handshake and sealing, from tests/e2ee) serves on a thread of its own,
// so that the viewer's main thread does only the viewer's work.
#include "connection/ViewerConnection.h"
#include "protocol/ParlorMessageCoding.h"
#include "protocol/ParlorVideoFrame.h"

#include "e2ee/IndependentAgent.h"
#include "protocol_frame/VideoFrameBytes.h"

#include <QCoreApplication>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

using namespace parlor;

namespace
{

constexpr qsizetype payloadBytes = 256 * 1024;
constexpr int framesAhead = 64; // sealed frames on their way at any time
constexpr int framesPerRequest = 16;
const QString sessionCode = QStringLiteral("482913");

// The service and agent side: answers the handshake and sends sealed frames on request.
class BenchAgent
{
public:
    BenchAgent()
        : m_context(new QObject)
    {
        m_thread.setObjectName(QStringLiteral("bench-agent"));
        m_context->moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            m_context, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }

    ~BenchAgent()
    {
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                delete m_viewer; // the server does not own the sockets it hands out
                delete m_server;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        delete m_context;
    }

    quint16 port() const { return m_port; }

    void sendFrames(int count)
    {
        QMetaObject::invokeMethod(m_context, [this, count] {
            for (int i = 0; i < count; ++i) {
                test::VideoFrameBytes header {
                    .version = 4, .sequence = m_sequence, .width = 1920, .height = 1080
                };
                header.keyFrameByte = m_sequence % 60 == 0 ? 1 : 0;
                const QByteArray frame = m_agent.sealVideoFrame(
                    header.bytes().first(header.headerLength()), m_plaintext, quint64(m_sequence + 1));
                ++m_sequence;
                m_viewer->sendBinaryMessage(frame);
            }
        });
    }

    const test::IndependentAgent& agent() const { return m_agent; }
    QByteArray sampleFrame(int sequence) const
    {
        test::VideoFrameBytes header { .version = 4, .sequence = sequence, .width = 1920, .height = 1080 };
        return m_agent.sealVideoFrame(
            header.bytes().first(header.headerLength()), m_plaintext, quint64(sequence + 1));
    }

private:
    void listen()
    {
        m_server = new QWebSocketServer(QStringLiteral("bench"), QWebSocketServer::NonSecureMode);
        if (!m_server->listen(QHostAddress::LocalHost))
            throw std::runtime_error("cannot listen");
        m_port = m_server->serverPort();
        QObject::connect(m_server, &QWebSocketServer::newConnection, m_server, [this] {
            m_viewer = m_server->nextPendingConnection();
            QObject::connect(m_viewer, &QWebSocket::textMessageReceived, m_viewer,
                [this](const QString& text) { onText(text); });
            ParlorMessage started = ParlorMessage::outgoing(QStringLiteral("support_started"), sessionCode);
            started.participantCount = 1;
            m_viewer->sendTextMessage(QString::fromUtf8(*encodeParlorMessage(started)));
        });
    }

    void onText(const QString& text)
    {
        const auto message = decodeParlorMessage(text.toUtf8());
        if (!message || !message->e2ee)
            return;
        if (message->type == QLatin1String("e2ee_hello")) {
            ParlorMessage key = ParlorMessage::outgoing(QStringLiteral("e2ee_key"), sessionCode);
            key.e2ee = m_agent.keyMessageFor(*message->e2ee);
            m_viewer->sendTextMessage(QString::fromUtf8(*encodeParlorMessage(key)));
        } else if (message->type == QLatin1String("e2ee_ready")) {
            ParlorMessage ready = ParlorMessage::outgoing(QStringLiteral("e2ee_ready"), sessionCode);
            ready.e2ee = m_agent.readyMessage();
            m_viewer->sendTextMessage(QString::fromUtf8(*encodeParlorMessage(ready)));
        }
    }

    QThread m_thread;
    QObject* m_context;
    QWebSocketServer* m_server = nullptr;
    QWebSocket* m_viewer = nullptr;
    quint16 m_port = 0;
    test::IndependentAgent m_agent { sessionCode };
    QByteArray m_plaintext = QByteArray(payloadBytes, '\x5a');
    int m_sequence = 0;
};

struct Session {
    BenchAgent agent;
    std::unique_ptr<ViewerConnection> connection;
    qint64 delivered = 0; // frames handed to the callback
    qint64 requested = 0;
    QString securityCode;

    Session()
    {
        ViewerConnection::Options options;
        options.baseUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/parlorvine/ws").arg(agent.port()));
        connection = std::make_unique<ViewerConnection>(options);
        SessionCallbacks callbacks;
        callbacks.onEncodedFrame = [this](const QByteArray& frame) {
            benchmark::DoNotOptimize(frame.constData());
            ++delivered;
        };
        callbacks.onSecurityCode = [this](const QString& code) { securityCode = code; };
        connection->connectSession(QStringLiteral("bench-token"), {}, false, false, callbacks);
        while (securityCode.isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
        // The key frame the viewer asks for after the handshake is not part of the measurement.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
};

std::unique_ptr<Session> shared;

Session& session()
{
    if (!shared)
        shared = std::make_unique<Session>();
    return *shared;
}

// Leaves the session and stops the agent's thread while the application still exists.
void endSession()
{
    if (!shared)
        return;
    auto leaving = shared->connection->leaveSession();
    while (!leaving.isReady())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    shared.reset();
}

std::atomic<double> rawFramesPerSecond { 0 };

// The bare cipher: the same nonce, authenticated data, ciphertext and tag, into a new buffer.
void BM_RawAesGcmDecrypt(benchmark::State& state)
{
    const BenchAgent& agent = session().agent;
    const QByteArray frame = agent.sampleFrame(1);
    const auto parsed = parseVideoFrameView(frame);
    const QByteArrayView envelope = parsed->payload;
    const quint64 counter = qFromBigEndian<quint64>(envelope.data() + 1);
    unsigned char digest[32];
    size_t length = 0;
    EVP_Q_digest(nullptr, "SHA256", nullptr, "client", 6, digest, &length);
    QByteArray nonce(reinterpret_cast<const char*>(digest), 4);
    char big[8];
    qToBigEndian(counter, big);
    nonce += QByteArray(big, 8);
    const QByteArray aad = ("Parlorvine.E2EE.Data.v1|" + agent.agent().epoch() + "|client|"
        + QString::number(counter) + "|" + videoHeaderText(parsed->frame))
                               .toUtf8();
    const QByteArrayView ciphertext = envelope.sliced(9, envelope.size() - 25);
    const QByteArrayView tag = envelope.last(16);
    const QByteArray& key = agent.agent().groupKey();
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int written = 0;
        unsigned char rest[16];
        const bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                            reinterpret_cast<const unsigned char*>(key.constData()),
                            reinterpret_cast<const unsigned char*>(nonce.constData()))
                == 1
            && EVP_DecryptUpdate(context, nullptr, &written,
                   reinterpret_cast<const unsigned char*>(aad.constData()), int(aad.size()))
                == 1
            && EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plaintext.data()), &written,
                   reinterpret_cast<const unsigned char*>(ciphertext.data()), int(ciphertext.size()))
                == 1
            && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(tag.data())) == 1
            && EVP_DecryptFinal_ex(context, rest, &written) == 1;
        EVP_CIPHER_CTX_free(context);
        if (!ok)
            state.SkipWithError("raw decryption failed");
        benchmark::DoNotOptimize(plaintext.data());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    rawFramesPerSecond = double(state.iterations()) / seconds;
    state.counters["fps"] = rawFramesPerSecond.load();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * payloadBytes);
}

// One iteration is one frame received, opened and handed over; the agent keeps a window of
// frames on their way so that the socket never runs dry.
void BM_RelayFrameReceivedOpenedDelivered(benchmark::State& state)
{
    Session& s = session();
    const qint64 start = s.delivered;
    qint64 consumed = start;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        while (s.requested - consumed < framesAhead) {
            s.agent.sendFrames(framesPerRequest);
            s.requested += framesPerRequest;
        }
        ++consumed;
        while (s.delivered < consumed)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * payloadBytes);
    const double framesPerSecond = double(consumed - start) / seconds;
    state.counters["fps"] = framesPerSecond;
    if (rawFramesPerSecond > 0)
        state.counters["ofRawAesGcm"] = framesPerSecond / rawFramesPerSecond;
}

} // namespace

// Registered first: the relay benchmark reports its rate as a share of the raw one.
BENCHMARK(BM_RawAesGcmDecrypt)->Iterations(3000)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_RelayFrameReceivedOpenedDelivered)
    ->Iterations(3000)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    endSession();
    benchmark::Shutdown();
    return 0;
}
