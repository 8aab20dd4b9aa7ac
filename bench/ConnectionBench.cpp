// Relay video through the connection over TLS: the receiving process's CPU per sealed 256 KiB
// frame when ViewerConnection receives, opens and hands it to the model's callback, against a
// bare QWebSocket receiving the same frames over the same TLS from the same sender. The sender
// (bench/connection_sender.py, with the test peer's certificates and agent cryptography) is a
// process of its own and seals every batch before it is told to send it, so the receiver's CPU
// holds only the receiver's work. The receiver waits in its event loop, which sleeps in poll()
// until the socket has bytes. Each repetition is one pair, bare and viewer, in alternating order;
// the counters' min/median/max are over the pairs. BM_RawAesGcmOpen is the one AES-256-GCM open
// per frame that should make up most of the difference.
#include "connection/ServiceEndpoint.h"
#include "connection/ViewerConnection.h"
#include "core/LargeBlocks.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace parlor;

namespace
{

constexpr qsizetype payloadBytes = 256 * 1024;
constexpr int framesPerBatch = 512;
constexpr int deadlineMs = 60'000;

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The sender process and its line protocol on stdin/stdout.
class Sender
{
public:
    Sender()
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments({ QStringLiteral(CONNECTION_SENDER) });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        const QJsonObject ready = QJsonDocument::fromJson(readLine("the sender's address")).object();
        m_url = ready.value(QLatin1String("url")).toString();
        m_ca = ready.value(QLatin1String("ca")).toString();
    }

    ~Sender()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10'000))
            m_process.kill();
        m_process.waitForFinished();
    }

    QString url() const { return m_url; }
    QString ca() const { return m_ca; }

    void seal(const char* role, int count)
    {
        command(QByteArray("seal ") + role + ' ' + QByteArray::number(count));
        readLine("sealed frames");
    }
    void send(const char* role) { command(QByteArray("send ") + role); }
    void sent() { readLine("the end of a batch"); }

private:
    void command(const QByteArray& line) { m_process.write(line + '\n'); }

    QByteArray readLine(const char* what)
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(deadlineMs))
                throw std::runtime_error(std::string("the sender sent no line with ") + what);
        }
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
    QString m_url;
    QString m_ca;
};

void waitUntil(const std::function<bool()>& done, const char* what)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(deadlineMs);
    while (!done()) {
        if (!deadline.isActive())
            throw std::runtime_error(std::string("timed out waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    }
}

// Counts delivered frames and ends the measuring event loop at the batch's last frame.
struct FrameCounter {
    qint64 delivered = 0;
    qint64 target = 0;
    QEventLoop* loop = nullptr;

    void deliver()
    {
        if (++delivered == target && loop)
            loop->quit();
    }

    // The process's CPU seconds from the sender's first byte to the batch's last frame; the
    // batch is sealed before the clock starts.
    double receive(Sender& sender, const char* role, int count)
    {
        QEventLoop waiting;
        QTimer deadline;
        deadline.setSingleShot(true);
        bool late = false;
        QObject::connect(&deadline, &QTimer::timeout, &waiting, [&] {
            late = true;
            waiting.quit();
        });
        sender.seal(role, count);
        target = delivered + count;
        loop = &waiting;
        const double before = processCpuSeconds();
        sender.send(role);
        deadline.start(deadlineMs);
        waiting.exec();
        const double cpu = processCpuSeconds() - before;
        loop = nullptr;
        if (late)
            throw std::runtime_error(std::string("timed out waiting for the frames of ") + role);
        sender.sent();
        return cpu;
    }
};

struct Receivers {
    Sender sender;
    FrameCounter bare;
    FrameCounter viewer;
    QWebSocket bareSocket;
    std::unique_ptr<ViewerConnection> connection;
    QString securityCode;

    Receivers()
    {
        qputenv(ServiceEndpoint::extraCaVariable, sender.ca().toLocal8Bit());
        // The bare socket as the viewer's channel sets it up: the same TLS and message limits.
        bareSocket.setSslConfiguration(ServiceEndpoint::tlsConfiguration());
        bareSocket.setMaxAllowedIncomingMessageSize(ViewerConnection::maximumSessionMessageBytes);
        bareSocket.setMaxAllowedIncomingFrameSize(ViewerConnection::maximumSessionMessageBytes);
        QObject::connect(
            &bareSocket, &QWebSocket::binaryMessageReceived, &bareSocket, [this](const QByteArray& frame) {
                benchmark::DoNotOptimize(frame.constData());
                bare.deliver();
            });
        bareSocket.open(QUrl(sender.url() + QStringLiteral("?role=bare")));
        waitUntil(
            [this] { return bareSocket.state() == QAbstractSocket::ConnectedState; }, "the bare socket");

        ViewerConnection::Options options;
        options.baseUrl = QUrl(sender.url());
        connection = std::make_unique<ViewerConnection>(options);
        SessionCallbacks callbacks;
        callbacks.onEncodedFrame = [this](const QByteArray& frame) {
            benchmark::DoNotOptimize(frame.constData());
            viewer.deliver();
        };
        callbacks.onSecurityCode = [this](const QString& code) { securityCode = code; };
        callbacks.onConnectionEnded
            = [](const QString& text) { qFatal("the session socket ended: %s", qPrintable(text)); };
        auto connecting
            = connection->connectSession(QStringLiteral("bench-token"), {}, false, false, callbacks);
        waitUntil([&] { return connecting.isReady() && !securityCode.isEmpty(); }, "the handshake");
    }

    ~Receivers()
    {
        auto leaving = connection->leaveSession();
        waitUntil([&] { return leaving.isReady(); }, "the session's end");
        bareSocket.close();
    }
};

std::unique_ptr<Receivers> shared;

Receivers& receivers()
{
    if (!shared)
        shared = std::make_unique<Receivers>();
    return *shared;
}

double statistic(std::vector<double> values, double where)
{
    std::sort(values.begin(), values.end());
    return values[size_t(where * double(values.size() - 1) + 0.5)];
}

// One iteration is one pair: a batch to the bare socket and a batch to the viewer, each sealed
// before it is sent; the order alternates so neither always runs on a warmer cache.
void BM_TlsFrameCpuViewerAgainstBareQWebSocket(benchmark::State& state)
{
    Receivers& r = receivers();
    static int pair = 0;
    double bareCpu = 0;
    double viewerCpu = 0;
    for (auto _ : state) {
        if (pair++ % 2 == 0) {
            bareCpu = r.bare.receive(r.sender, "bare", framesPerBatch);
            viewerCpu = r.viewer.receive(r.sender, "viewer", framesPerBatch);
        } else {
            viewerCpu = r.viewer.receive(r.sender, "viewer", framesPerBatch);
            bareCpu = r.bare.receive(r.sender, "bare", framesPerBatch);
        }
    }
    const double bareUs = bareCpu / framesPerBatch * 1e6;
    const double viewerUs = viewerCpu / framesPerBatch * 1e6;
    state.counters["bareCpuUsPerFrame"] = bareUs;
    state.counters["viewerCpuUsPerFrame"] = viewerUs;
    state.counters["viewerMinusBareUs"] = viewerUs - bareUs;
    state.counters["ratio"] = viewerUs / bareUs;
}

// One AES-256-GCM open of a 256 KiB frame with a context keyed once, as the viewer keys one per
// group key: new nonce, authenticated data, decryption into a new buffer, tag check.
void BM_RawAesGcmOpen(benchmark::State& state)
{
    const QByteArray key(32, '\x11');
    const QByteArray nonce(12, '\x22');
    const QByteArray aad(
        "Parlorvine.E2EE.Data.v1|1-0|client|7|video|2|1|7|1920|1080|1920|1080|96|96|False|-1|-1");
    const QByteArray plaintext(payloadBytes, '\x5a');
    QByteArray ciphertext(payloadBytes, Qt::Uninitialized);
    unsigned char tag[16];
    auto u = [](const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); };
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
        EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int written = 0;
    EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, u(key), u(nonce));
    EVP_EncryptUpdate(context.get(), nullptr, &written, u(aad), int(aad.size()));
    EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(ciphertext.data()), &written,
        u(plaintext), int(plaintext.size()));
    EVP_EncryptFinal_ex(context.get(), tag, &written);
    EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag);

    EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, u(key), nullptr);
    const double before = processCpuSeconds();
    for (auto _ : state) {
        QByteArray opened(payloadBytes, Qt::Uninitialized);
        unsigned char rest[16];
        const bool ok = EVP_DecryptInit_ex(context.get(), nullptr, nullptr, nullptr, u(nonce)) == 1
            && EVP_DecryptUpdate(context.get(), nullptr, &written, u(aad), int(aad.size())) == 1
            && EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(opened.data()), &written,
                   u(ciphertext), int(ciphertext.size()))
                == 1
            && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) == 1
            && EVP_DecryptFinal_ex(context.get(), rest, &written) == 1;
        if (!ok)
            state.SkipWithError("the raw open failed");
        benchmark::DoNotOptimize(opened.data());
    }
    state.counters["cpuUsPerFrame"] = (processCpuSeconds() - before) / double(state.iterations()) * 1e6;
}

const auto minimum = [](const std::vector<double>& v) { return statistic(v, 0); };
const auto maximum = [](const std::vector<double>& v) { return statistic(v, 1); };

} // namespace

BENCHMARK(BM_TlsFrameCpuViewerAgainstBareQWebSocket)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawAesGcmOpen)
    ->Iterations(2000)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    parlor::keepLargeBlocksInTheHeap();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    shared.reset(); // leaves the session while the application still exists
    benchmark::Shutdown();
    return 0;
}
