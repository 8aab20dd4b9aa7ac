// The direct path end to end: the session model with the program's own transport factory against
// the test peer, whose agent runs its direct side on aiortc; everything on 127.0.0.1.
#include "../model/ModelTestSupport.h"
#include "BigFileSize.h"
#include "WebrtcbinUnavailable.h"

#include "connection/LogCapture.h"
#include "connection/PeerFixture.h"
#include "direct/P2PDirectTransport.h"
#include "protocol/InputPayload.h"
#include "transfer/MacFileTransferEngine.h"
#include "video/FrameMailbox.h"
#include "video/H264VideoDecoder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>

namespace parlor::test
{
namespace
{

// The pictures that reach the remote screen, counted by size: the mailbox's sink sees every one
// at its own size, on whichever thread posts it (the decoder's, the track renderer's).
class PictureSizes
{
public:
    explicit PictureSizes(FrameMailbox& mailbox)
        : m_mailbox(mailbox)
    {
        mailbox.setSink([counts = m_counts](const QImage& image) {
            std::lock_guard lock(counts->mutex);
            ++counts->bySize[{ image.width(), image.height() }];
            counts->last[{ image.width(), image.height() }] = image;
        });
    }
    ~PictureSizes() { m_mailbox.setSink({}); }
    PictureSizes(const PictureSizes&) = delete;
    PictureSizes& operator=(const PictureSizes&) = delete;

    int count(QSize size) const
    {
        std::lock_guard lock(m_counts->mutex);
        const auto found = m_counts->bySize.find({ size.width(), size.height() });
        return found == m_counts->bySize.end() ? 0 : found->second;
    }

    QImage last(QSize size) const
    {
        std::lock_guard lock(m_counts->mutex);
        const auto found = m_counts->last.find({ size.width(), size.height() });
        return found == m_counts->last.end() ? QImage() : found->second;
    }

    std::string summary() const
    {
        std::lock_guard lock(m_counts->mutex);
        std::string out = "pictures by size:";
        for (const auto& [size, count] : m_counts->bySize)
            out += " " + std::to_string(size.first) + "x" + std::to_string(size.second) + " "
                + std::to_string(count);
        return out;
    }

private:
    struct Counts {
        std::mutex mutex;
        std::map<std::pair<int, int>, int> bySize;
        std::map<std::pair<int, int>, QImage> last;
    };
    FrameMailbox& m_mailbox;
    std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
};

class DirectModelTest : public PeerFixture
{
public:
    static void SetUpTestSuite()
    {
        // The program's own factory reads this; ctest's ENV property does not carry it (the
        // helper passes only the first variable), and without it libnice would look up the STUN
        // host.
        qputenv("PARLORVINE_ICE_LOOPBACK", "1");
        PeerFixture::SetUpTestSuite();
    }

protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PeerFixture::SetUp());
        peer().expectOk(
            QStringLiteral("set_login_holder"), { { "account", peer().demoAccount().value("id") } });
        ViewerModelServices services = world.services(&Clock::system(), QUrl());
        services.directTransportFactory = [] {
            return std::make_shared<P2PDirectTransport>(
                Clock::system(), DirectTransportOptions::fromEnvironment());
        };
        model = std::make_unique<ViewerModel>(std::move(services));
    }

    void TearDown() override
    {
        if (model && model->session()->isSessionConnected())
            await(model->endSessionTask(true));
        model.reset();
        drainEvents();
        PeerFixture::TearDown();
    }

    void signInToSupport()
    {
        const QJsonObject account = peer().demoAccount();
        model->signIn()->setViewerID(account.value("id").toString());
        model->signIn()->setPassword(account.value("password").toString());
        model->signIn()->login();
        // Signing in is the case's setup, not what it looks at: on two loaded cores the relay's
        // handshake and the agent's start under the sanitizers have taken longer than 30 s.
        ASSERT_TRUE(
            waitUntil([&] { return model->session()->isSupportActive() && !model->isBusy(); }, 90'000))
            << "awaited support within 90 s";
    }

    void awaitDirect(const char* what, int timeoutMs = eventTimeoutMs)
    {
        ASSERT_TRUE(waitUntil([&] { return model->session()->isDirectConnected(); }, timeoutMs))
            << "awaited the direct path within " << timeoutMs / 1000 << " s: " << what << "\n"
            << log.messages(QStringLiteral("P2P")).join(u'\n').toStdString();
    }

    // The session's first direct path, before what a test looks at. On a loaded machine the first
    // offer may go unanswered for longer than the program's negotiation time-out (8 s); the program
    // then falls back to the relay, offers again 5 s later and, having fallen back, promotes the
    // direct path only after its frames have come steadily for a while.
    static constexpr int firstDirectMs = 90'000;

    // Frames of the agent's relay stream so far in this session.
    qint64 relayFramesSent()
    {
        for (const auto& session : peer().expectOk(QStringLiteral("status")).value("sessions").toArray())
            if (session.toObject().value("code").toString() == model->session()->sessionCode())
                return session.toObject().value("framesSent").toInteger();
        ADD_FAILURE() << "the peer has no session " << model->session()->sessionCode().toStdString();
        return -1;
    }

    // The route the viewer last announced, once the peer has read everything the viewer sent.
    QString routeAtThePeer()
    {
        peer().sync();
        const QJsonArray viewers = peer().expectOk(QStringLiteral("viewers")).value("viewers").toArray();
        for (const auto& viewer : viewers)
            if (viewer.toObject().value("session").toString() == model->session()->sessionCode()
                && !viewer.toObject().value("closed").toBool())
                return viewer.toObject().value("transportRoute").toString();
        return {};
    }

    bool logged(const QString& line) const { return log.messages(QStringLiteral("P2P")).contains(line); }

    std::string p2pLog() const { return log.messages(QStringLiteral("P2P")).join(u'\n').toStdString(); }

    // The agent's screen, the size of the relay's pictures.
    QSize relaySize()
    {
        const QJsonObject settings = peer().expectOk(QStringLiteral("config")).value("config").toObject();
        const QSize size(settings.value("width").toInt(), settings.value("height").toInt());
        EXPECT_TRUE(size != trackSize && size != channelSize) << "the roads' pictures cannot be told apart";
        return size;
    }

    // The direct track's pictures (aiortc's test picture) and those of the frames the agent sends
    // on the direct video channel: with the relay's, three sizes, so a picture tells its road.
    static constexpr QSize trackSize { 320, 240 };
    static constexpr QSize channelSize { 384, 216 };

    QJsonObject directMessage(const QString& type, qint64 since)
    {
        return peer().waitEvent(
            QStringLiteral("viewer_message"), { { "type", type }, { "direct", true } }, since);
    }

    void click()
    {
        InputPayload input;
        input.eventType = QString(InputEventType::mouseDown);
        input.button = QStringLiteral("left");
        input.x = 0.5;
        input.y = 0.5;
        model->input()->sendInput(input);
    }

    bool chatShows(const QString& text) const
    {
        for (const SessionChatMessage& line : model->chat()->chatMessages())
            if (line.text == text)
                return true;
        return false;
    }

    // A sealed chat and a repeated key, sent now: each is handled within a second.
    void expectSentinelsHandled(const char* behind)
    {
        const QString text = QStringLiteral("sentinel %1").arg(++sentinels);
        peer().expectOk(QStringLiteral("chat"), { { "text", text } });
        QElapsedTimer chat;
        chat.start();
        ASSERT_TRUE(waitUntil([&] { return chatShows(text); }, 1'000))
            << "awaited the sealed chat sent behind " << behind << " within 1 s\n"
            << p2pLog();
        longestChatMs = std::max(longestChatMs, chat.elapsed());

        const qint64 since = peer().lastSeq();
        peer().expectOk(QStringLiteral("rotate_key"));
        QElapsedTimer key;
        key.start();
        ASSERT_FALSE(peer().waitEvent(QStringLiteral("e2ee_ready_received"), {}, since, 1.0).isEmpty())
            << "awaited the answer to the repeated key sent behind " << behind << " within 1 s\n"
            << p2pLog();
        longestKeyMs = std::max(longestKeyMs, key.elapsed());
    }

    // Once the agent has the file channel open and the viewer's transport lets file messages onto
    // it: until then they would take the relay.
    void awaitFileChannel(qint64 since)
    {
        ASSERT_FALSE(peer()
                         .waitEvent(QStringLiteral("direct_channel_open"),
                             { { "label", "parlorvine-file-v1" } }, since)
                         .isEmpty());
        ASSERT_TRUE(waitUntil([&] {
            const auto p2p = transport();
            return p2p && await(p2p->fileRoom());
        })) << "awaited the viewer's file channel\n"
            << p2pLog();
        // The relay's pictures are not looked at here; their encoding would only slow the agent.
        peer().expectOk(QStringLiteral("video"), { { "paused", true } });
    }

    std::shared_ptr<P2PDirectTransport> transport() const
    {
        return std::dynamic_pointer_cast<P2PDirectTransport>(model->connection().directTransport());
    }

    // `size` bytes that differ from offset to offset.
    QString makeFile(const QString& path, qint64 size)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < size;) {
            for (int i = 0; i < block.size(); ++i)
                block[i] = char((written + i) * 131 % 251);
            written += file.write(block.constData(), std::min<qint64>(block.size(), size - written));
        }
        return path;
    }

    static QString sha256Of(const QString& path)
    {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly) && hash.addData(&file)) << path.toStdString();
        return QString::fromLatin1(hash.result().toHex());
    }

    QJsonObject receivedAtTheAgent(const QString& name)
    {
        for (const auto& item : peer().expectOk(QStringLiteral("received_files")).value("files").toArray())
            if (item.toObject().value("name").toString() == name)
                return item.toObject();
        return {};
    }

    static inline const qint64 bigFileBytes = bigDirectFileBytes();

    LogCapture log;
    ModelWorld world;
    QTemporaryDir items;
    std::unique_ptr<ViewerModel> model;
    int sentinels = 0;
    qint64 longestChatMs = 0;
    qint64 longestKeyMs = 0;
};

TEST_F(DirectModelTest, ViewerOffersAndThePathCarriesKeyframeRequestsTrackAndInput)
{
    const qint64 since = peer().lastSeq();
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    EXPECT_FALSE(
        peer().waitEvent(QStringLiteral("p2p_signal"), { { "type", "p2p_offer" } }, since).isEmpty());
    EXPECT_FALSE(directMessage(QStringLiteral("keyframe_request"), since).isEmpty())
        << "no keyframe request on the direct control channel once connected";
    ASSERT_NO_FATAL_FAILURE(awaitDirect("promotion on the first track frame", firstDirectMs));

    const qint64 beforeInput = peer().lastSeq();
    click();
    const QJsonObject input = directMessage(QStringLiteral("input_event"), beforeInput);
    ASSERT_FALSE(input.isEmpty()) << "the click did not travel on the direct path";
    EXPECT_GE(input.value("message").toObject().value("directSequence").toInt(), 1)
        << "a click is numbered on the direct path, so the agent acknowledges it";
}

TEST_F(DirectModelTest, AgentOfferReplacesThePathAndTheViewerAnswers)
{
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the viewer's own offer", firstDirectMs));
    const qint64 since = peer().lastSeq();
    peer().expectOk(QStringLiteral("direct_offer"));
    EXPECT_FALSE(
        peer().waitEvent(QStringLiteral("p2p_signal"), { { "type", "p2p_answer" } }, since).isEmpty());
    EXPECT_FALSE(
        peer().waitEvent(QStringLiteral("direct_state"), { { "state", "connected" } }, since).isEmpty());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the answered agent offer"));
    const qint64 beforeInput = peer().lastSeq();
    click();
    EXPECT_FALSE(directMessage(QStringLiteral("input_event"), beforeInput).isEmpty());
}

// A direct transport whose negotiation never ends: it takes the agent's offer and never reports
// back, as one whose work was dropped would. The session must go on around it.
class TransportThatNeverAnswers final : public DirectTransport
{
public:
    QCoro::Task<void> start(QString) override { co_return; }
    QCoro::Task<void> handleSignal(ParlorMessage, QString) override
    {
        auto never = std::make_shared<QPromise<void>>();
        never->start();
        m_held.push_back(never);
        ++signalsTaken;
        co_await never->future();
    }
    QCoro::Task<void> reset() override { co_return; }
    bool sendControl(const ParlorMessage&) override { return false; }
    bool sendFile(const ParlorMessage&) override { return false; }

    std::atomic<int> signalsTaken { 0 };

private:
    std::vector<std::shared_ptr<QPromise<void>>> m_held;
};

// The receive loop hands signals on and goes on: a chat and a repeated key that arrive behind an
// offer the transport never finishes are handled at once.
TEST_F(DirectModelTest, SignalsTheTransportNeverFinishesHoldNothingBehindThem)
{
    auto transport = std::make_shared<TransportThatNeverAnswers>();
    ViewerModelServices services = world.services(&Clock::system(), QUrl());
    services.directTransportFactory = [transport] { return transport; };
    model = std::make_unique<ViewerModel>(std::move(services));
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    peer().expectOk(QStringLiteral("direct_offer"));
    ASSERT_TRUE(waitUntil([&] { return transport->signalsTaken > 0; })) << "awaited the agent's offer";
    ASSERT_NO_FATAL_FAILURE(expectSentinelsHandled("an offer that never ends"));
}

// Resets, offers of both sides, re-offers and their signals racing each other, round after round:
// a sealed chat and a repeated key sent right behind them are handled within a second
// throughout, and the direct path still connects at the end.
TEST_F(DirectModelTest, RacingNegotiationsNeverHoldTheSessionsMessages)
{
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the viewer's own offer", firstDirectMs));
    auto viewerReoffers = [this] {
        model->connection().applyTransportPreference(SessionTransportPreference::relay);
        model->connection().applyTransportPreference(SessionTransportPreference::automatic);
    };
    auto agentOffers = [this] { peer().expectOk(QStringLiteral("direct_offer")); };
    struct Race {
        const char* name;
        std::function<void()> run;
    };
    const Race races[] = {
        { "an agent offer", agentOffers },
        { "a viewer reset and re-offer", viewerReoffers },
        { "two agent offers", [&] { agentOffers(), agentOffers(); } },
        { "an agent offer and a viewer re-offer", [&] { agentOffers(), viewerReoffers(); } },
    };
    constexpr int rounds = 50;
    for (int round = 0; round < rounds; ++round) {
        const Race& race = races[round % std::size(races)];
        SCOPED_TRACE(std::string("round ") + std::to_string(round) + ": " + race.name);
        race.run();
        ASSERT_NO_FATAL_FAILURE(expectSentinelsHandled(race.name));
    }
    std::cout << "[ figures  ] " << rounds << " rounds, longest chat " << longestChatMs
              << " ms, longest key answer " << longestKeyMs << " ms\n";
    peer().expectOk(QStringLiteral("direct_offer"));
    ASSERT_NO_FATAL_FAILURE(awaitDirect("an agent offer after the rounds"));
}

TEST_F(DirectModelTest, WithheldAcknowledgementsFallBackToTheRelayAndTheDirectPathReturns)
{
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the first connection", firstDirectMs));
    peer().expectOk(QStringLiteral("direct"), { { "set", QJsonObject { { "withhold_acks", true } } } });
    const qint64 since = peer().lastSeq();
    QElapsedTimer clock;
    clock.start();
    click();
    ASSERT_FALSE(directMessage(QStringLiteral("input_event"), since).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !model->session()->isDirectConnected(); }))
        << "awaited the fall-back to the relay";
    EXPECT_GE(clock.elapsed(), 3'900) << "closed before an acknowledgement was 4 s late";
    EXPECT_TRUE(
        log.messages(QStringLiteral("P2P")).filter(QStringLiteral("control_ack_timeout pending=[")).size()
        == 1);
    // The agent learns of the close from its channels at once, not from the next offer.
    EXPECT_FALSE(peer()
                     .waitEvent(QStringLiteral("direct_channel_closed"),
                         { { "label", "parlorvine-control-v2" } }, since, 3.0)
                     .isEmpty())
        << "the agent's control channel was not closed\n"
        << p2pLog();

    // The relay carries the session meanwhile, and the direct path is tried again.
    peer().expectOk(QStringLiteral("direct"), { { "set", QJsonObject { { "withhold_acks", false } } } });
    const qint64 afterLoss = peer().lastSeq();
    EXPECT_FALSE(
        peer().waitEvent(QStringLiteral("p2p_signal"), { { "type", "p2p_offer" } }, afterLoss).isEmpty())
        << "no new offer after the fall-back";
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the retry"));
}

// A direct path that dies without a clean close, the agent's peer connection closed or its packets
// dropped with nothing closed: the session falls back to the relay within the direct-video
// watchdog's time and says so, the relay's pictures come back, input goes by the relay, and the
// direct path is tried again and returns.
// A closed peer connection is noticed by the transport; dropped packets by the video that stops,
// or sooner by the acknowledgement watchdog when a control message went out into the silence.
struct PathLoss {
    const char* mode;
    const char* fallbackReason;
    const char* otherFallbackReason = nullptr;
    friend void PrintTo(const PathLoss& loss, std::ostream* out) { *out << loss.mode; }
};

class DirectPathLossTest : public DirectModelTest, public ::testing::WithParamInterface<PathLoss>
{
};

TEST_P(DirectPathLossTest, PictureAndInputComeBackOverTheRelayAndTheDirectPathReturns)
{
    const QString mode = QString::fromLatin1(GetParam().mode);
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the first connection", firstDirectMs));
    const QSize relay = relaySize();
    QStringList statuses;
    const QObject listening; // ends the connection with the case, before the fixture ends the session
    QObject::connect(model->session(), &SessionController::statusTextChanged, &listening,
        [&] { statuses.append(model->session()->statusText()); });
    const qint64 since = peer().lastSeq();
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(peer().expectOk(QStringLiteral("direct_lose"), { { "mode", mode } }).value("lost").toBool())
        << "the agent had no direct path to lose";

    // The watchdog gives the road 8 s without video; the rest is slack for a loaded machine.
    ASSERT_TRUE(waitUntil([&] { return !model->session()->isDirectConnected(); }, 30'000))
        << "awaited the fall-back to the relay within 30 s\n"
        << p2pLog();
    const qint64 fellBackMs = elapsed.elapsed();
    const auto fellBackFor = [&](const char* reason) {
        return reason && logged(QStringLiteral("auto_relay_fallback_activated reason=") + reason);
    };
    EXPECT_TRUE(fellBackFor(GetParam().fallbackReason) || fellBackFor(GetParam().otherFallbackReason))
        << p2pLog();
    EXPECT_TRUE(statuses.contains(model->localized(QStringLiteral("legacy.26e3817198a8be66"))))
        << "the status did not say the road changed: " << statuses.join(u'|').toStdString();
    EXPECT_FALSE(
        peer()
            .waitEvent(QStringLiteral("viewer_message"),
                { { "type", "transport_route" }, { "message", QJsonObject { { "text", "relay" } } } }, since)
            .isEmpty())
        << "the viewer did not announce the relay";
    PictureSizes pictures(*model->frameMailbox());
    ASSERT_TRUE(waitUntil([&] { return pictures.count(relay) > 0; }))
        << "awaited the relay's picture; " << pictures.summary();
    const qint64 pictureMs = elapsed.elapsed();
    const qint64 beforeClick = peer().lastSeq();
    click();
    EXPECT_FALSE(peer()
                     .waitEvent(QStringLiteral("viewer_message"),
                         { { "type", "input_event" }, { "sealed", true } }, beforeClick)
                     .isEmpty())
        << "the click did not come by the relay\n"
        << log.messages(QStringLiteral("REMOTE_INPUT")).join(u'\n').toStdString();

    const QJsonObject retry
        = peer().waitEvent(QStringLiteral("p2p_signal"), { { "type", "p2p_offer" } }, since);
    EXPECT_FALSE(retry.isEmpty()) << "no new offer after the fall-back";
    // The loss reached the policy twice (disconnect and recovery, or time-out and the reset's
    // disconnect); the relay was announced and its key frame asked for once, up to the retry.
    qsizetype relayRoutes = 0;
    for (const auto& event : peer().events(QStringLiteral("viewer_message"),
             { { "type", "transport_route" }, { "message", QJsonObject { { "text", "relay" } } } }, since))
        relayRoutes += event.toObject().value("seq").toInteger() < retry.value("seq").toInteger();
    EXPECT_EQ(relayRoutes, 1) << p2pLog();
    EXPECT_EQ(
        log.messages(QStringLiteral("H264_DECODER")).filter(QStringLiteral("_fallback_relay sent=")).size(),
        1)
        << log.messages(QStringLiteral("H264_DECODER")).join(u'\n').toStdString();
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the retry"));
    std::cout << "[ figures  ] direct path lost by " << mode.toStdString() << ": relay in use after "
              << fellBackMs << " ms, its first picture after " << pictureMs << " ms, direct again after "
              << elapsed.elapsed() << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Losses, DirectPathLossTest,
    ::testing::Values(PathLoss { "close", "direct_disconnected" },
        PathLoss { "silence", "direct_video_timeout", "direct_disconnected" }),
    [](const ::testing::TestParamInfo<PathLoss>& info) { return std::string(info.param.mode); });

// Clicks go on while the agent closes its peer connection: those sent once the viewer has given the
// direct road up all arrive, over the relay. Figures: the clicks lost, and when the first one that
// came over the relay was sent, from the close.
TEST_F(DirectModelTest, ClicksWhileTheAgentClosesItsPathTakeTheRelayOnceTheRoadIsGivenUp)
{
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the first connection", firstDirectMs));
    // The relay's pictures are not looked at here; their encoding would only slow the agent.
    peer().expectOk(QStringLiteral("video"), { { "paused", true } });
    const qint64 since = peer().lastSeq();
    ASSERT_TRUE(
        peer().expectOk(QStringLiteral("direct_lose"), { { "mode", "close" } }).value("lost").toBool())
        << "the agent had no direct path to lose";
    QElapsedTimer elapsed;
    elapsed.start();
    // A click every 100 ms for 3 s, each at its own place, noting whether the road was given up.
    struct Sent {
        qint64 atMs;
        bool afterGivingUp;
    };
    std::vector<Sent> sent;
    constexpr int clicks = 30;
    for (int i = 0; i < clicks; ++i) {
        waitUntil([&] { return elapsed.elapsed() >= i * 100; }, 1'000);
        sent.push_back({ elapsed.elapsed(), !model->session()->isDirectConnected() });
        InputPayload input;
        input.eventType = QString(InputEventType::mouseDown);
        input.button = QStringLiteral("left");
        input.x = (i + 1) / 64.0; // exact in binary, so in every encoding
        input.y = 0.5;
        model->input()->sendInput(input);
    }
    ASSERT_FALSE(
        peer()
            .waitEvent(QStringLiteral("viewer_message"),
                { { "type", "input_event" }, { "sealed", true },
                    { "message", QJsonObject { { "input", QJsonObject { { "x", clicks / 64.0 } } } } } },
                since)
            .isEmpty())
        << "the last click did not come over the relay\n"
        << p2pLog();
    peer().sync();
    std::map<int, bool> arrived; // by click, whether over the relay
    for (const auto& event :
        peer().events(QStringLiteral("viewer_message"), { { "type", "input_event" } }, since)) {
        const QJsonObject message = event.toObject();
        const int i
            = int(std::lround(
                  message.value("message").toObject().value("input").toObject().value("x").toDouble() * 64))
            - 1;
        arrived[i] = arrived[i] || message.value("sealed").toBool();
    }
    int lost = 0;
    qint64 firstRelayMs = -1;
    for (int i = 0; i < clicks; ++i) {
        const auto found = arrived.find(i);
        if (found == arrived.end()) {
            ++lost;
            EXPECT_FALSE(sent[i].afterGivingUp) << "click " << i << " after the road was given up was lost";
        } else if (found->second && firstRelayMs < 0) {
            firstRelayMs = sent[i].atMs;
        }
    }
    EXPECT_TRUE(logged(QStringLiteral("auto_relay_fallback_activated reason=direct_disconnected")))
        << p2pLog();
    std::cout << "[ figures  ] agent closed its path: " << lost << " of " << clicks
              << " clicks 100 ms apart lost, the first over the relay sent " << firstRelayMs
              << " ms after the close\n";
}

// An agent whose screen stands still sends no pictures, here for longer than two watchdog periods,
// while its path stays up (aiortc's RTCP goes on, as every WebRTC peer's does): the direct road is
// kept, no road change is announced or shown, input still goes on it, and when the screen moves
// again its pictures are shown.
TEST_F(DirectModelTest, AStillScreenKeepsTheDirectRoadAndItsPicturesComeBack)
{
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the first connection", firstDirectMs));
    // The relay's pictures are not looked at here; their encoding would only slow the agent.
    peer().expectOk(QStringLiteral("video"), { { "paused", true } });
    QStringList statuses;
    int roadChanges = 0;
    const QObject listening; // ends the connections with the case, before the fixture ends the session
    QObject::connect(model->session(), &SessionController::statusTextChanged, &listening,
        [&] { statuses.append(model->session()->statusText()); });
    QObject::connect(
        model->session(), &SessionController::isDirectConnectedChanged, &listening, [&] { ++roadChanges; });
    const auto fallbacks = [&] {
        return log.messages(QStringLiteral("P2P")).filter(QStringLiteral("auto_relay_fallback")).size();
    };
    const qsizetype fallbacksBefore = fallbacks();
    const qint64 since = peer().lastSeq();

    const QJsonObject paused = peer().expectOk(QStringLiteral("direct_pause"), { { "paused", true } });
    ASSERT_FALSE(paused.value("rtcpSent").isNull()) << "the agent had no track to pause";
    QElapsedTimer still;
    still.start();
    // Two watchdog periods and one more second; the click below is the sentinel for what
    // happened meanwhile.
    constexpr qint64 stillMs = 17'000;
    waitUntil([&] { return still.elapsed() >= stillMs; }, stillMs + 1'000);
    const qint64 beforeClick = peer().lastSeq();
    click();
    EXPECT_FALSE(directMessage(QStringLiteral("input_event"), beforeClick).isEmpty())
        << "the click after " << stillMs / 1000 << " s of a still screen did not travel on the direct path\n"
        << p2pLog();
    peer().sync();
    EXPECT_TRUE(
        peer()
            .events(QStringLiteral("viewer_message"),
                { { "type", "transport_route" }, { "message", QJsonObject { { "text", "relay" } } } }, since)
            .isEmpty())
        << "the viewer announced the relay for a still screen\n"
        << p2pLog();
    EXPECT_EQ(routeAtThePeer(), "direct");
    EXPECT_TRUE(model->session()->isDirectConnected());
    EXPECT_EQ(roadChanges, 0) << "the road was given up and promoted again";
    EXPECT_EQ(fallbacks(), fallbacksBefore) << p2pLog();
    for (const char* road : { "legacy.26e3817198a8be66", "legacy.73745610cbb22e80" })
        EXPECT_FALSE(statuses.contains(model->localized(QString::fromLatin1(road))))
            << "the status told of a road change: " << statuses.join(u'|').toStdString();

    // The agent's account of the pause: its track made no pictures (one may have been under way),
    // and its RTCP went on, which is what kept the road.
    PictureSizes pictures(*model->frameMailbox());
    const qint64 stillFor = still.elapsed();
    const QJsonObject resumed = peer().expectOk(QStringLiteral("direct_pause"), { { "paused", false } });
    EXPECT_LE(resumed.value("pictures").toInt(), 1) << "the track was not paused: the case tested nothing";
    EXPECT_GE(resumed.value("rtcpSent").toInt(), 8) << "aiortc's RTCP stopped with the track's pictures";
    ASSERT_TRUE(waitUntil([&] { return pictures.count(trackSize) >= 10; }))
        << "awaited 10 pictures of the track after the screen moved again; " << pictures.summary();
    EXPECT_TRUE(model->session()->isDirectConnected());
    EXPECT_EQ(roadChanges, 0);
    std::cout << "[ figures  ] still screen for " << stillFor << " ms: " << resumed.value("rtcpSent").toInt()
              << " RTCP packets of the agent kept the direct road\n";
}

// The agent's video packets on the direct video channel, in the form the viewer reads there (the
// frame header and the H.264 access unit in clear), go to the decoder and reach the screen; the
// relay stream, which goes on all the while, reaches it no more.
TEST_F(DirectModelTest, VideoChannelFramesReachTheScreenAndTheRelayStreamDoesNot)
{
    const qint64 since = peer().lastSeq();
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("promotion on the first track frame", firstDirectMs));
    // The viewer may count the path as open before aiortc has adopted the channel the viewer made.
    ASSERT_FALSE(
        peer()
            .waitEvent(QStringLiteral("direct_channel_open"), { { "label", "parlorvine-video-v2" } }, since)
            .isEmpty());
    EXPECT_EQ(routeAtThePeer(), "direct");
    model->videoDecoder().statistics(); // relay frames handed in before the promotion are out
    const QSize relay = relaySize();
    PictureSizes pictures(*model->frameMailbox());
    const qint64 relayBefore = relayFramesSent();
    const qint64 packetsBefore = model->receivedVideoPacketCount();

    constexpr int count = 8;
    const QJsonObject reply = peer().expectOk(QStringLiteral("direct_video"),
        { { "count", count }, { "width", channelSize.width() }, { "height", channelSize.height() } });
    ASSERT_EQ(reply.value("sent").toInt(), count) << "the agent's video channel was not open";
    const QJsonArray frames = reply.value("frames").toArray();
    EXPECT_TRUE(frames.first().toObject().value("keyFrame").toBool());
    ASSERT_TRUE(waitUntil([&] { return pictures.count(channelSize) == count; }))
        << "awaited " << count << " decoded pictures of the video channel; " << pictures.summary();

    const H264DecoderStatistics decoded = model->videoDecoder().statistics();
    EXPECT_EQ(QSize(decoded.codedWidth, decoded.codedHeight), channelSize);
    EXPECT_GE(model->receivedVideoPacketCount(), packetsBefore + count);
    EXPECT_GT(pictures.count(trackSize), 0) << "the track went on beside the channel";
    EXPECT_GT(relayFramesSent(), relayBefore) << "the relay stream went on meanwhile";
    EXPECT_EQ(pictures.count(relay), 0) << "a relay frame reached the screen on the direct route";
    EXPECT_TRUE(model->session()->isDirectConnected());
    EXPECT_EQ(routeAtThePeer(), "direct");
}

// The demo's agent shows its desktop on the direct track, at the relay's size: with the relay
// stream paused, the pictures that still reach the screen are the track's, and they show the
// desktop's title bar and its sweeping square rather than a test picture.
TEST_F(DirectModelTest, DesktopTrackShowsTheRelaysDesktopAtItsSize)
{
    peer().expectOk(QStringLiteral("config"), { { "set", QJsonObject { { "direct_picture", "desktop" } } } });
    const auto restore = qScopeGuard([&] {
        peer().expectOk(
            QStringLiteral("config"), { { "set", QJsonObject { { "direct_picture", "test_card" } } } });
    });
    const QSize relay = relaySize();
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("promotion on the first track frame", firstDirectMs));
    peer().expectOk(QStringLiteral("video"), { { "paused", true } });
    const qint64 relayPaused = relayFramesSent();
    PictureSizes pictures(*model->frameMailbox());

    ASSERT_TRUE(waitUntil([&] { return pictures.count(relay) >= 10; }))
        << "awaited 10 pictures of the direct track at the relay's size; " << pictures.summary();
    EXPECT_EQ(relayFramesSent(), relayPaused) << "the relay stream did not pause";
    EXPECT_EQ(pictures.count(trackSize), 0) << "the test picture went out beside the desktop";
    EXPECT_TRUE(model->session()->isDirectConnected());

    // The desktop at 320 x 180: a title bar 12 rows high in (25, 30, 45) whose right end carries
    // no text, and a square of 14 in (240, 90, 60) on rows 55 to 68 that sweeps across a
    // background whose red stays below 100.
    const QImage picture = pictures.last(relay);
    ASSERT_EQ(relay, QSize(320, 180)) << "the drawing's places below are those of 320 x 180";
    const QColor title = picture.pixelColor(300, 6);
    EXPECT_NEAR(title.red(), 25, 16);
    EXPECT_NEAR(title.green(), 30, 16);
    EXPECT_NEAR(title.blue(), 45, 16);
    int squarePixels = 0;
    for (int x = 0; x < picture.width(); ++x) {
        const QColor pixel = picture.pixelColor(x, 62);
        if (pixel.red() > 180 && pixel.green() < 150 && pixel.blue() < 130)
            ++squarePixels;
    }
    EXPECT_GE(squarePixels, 8) << "the sweeping square is not on row 62";
    peer().expectOk(QStringLiteral("video"), { { "paused", false } });
}

// An offer of the agent that webrtcbin cannot apply: the viewer gives up the path it had, keeps
// the session on the relay, and its own retry brings the direct path back.
TEST_F(DirectModelTest, AgentOfferThatCannotBeAppliedFallsBackToTheRelayAndTheViewerOffersAgain)
{
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the viewer's own offer", firstDirectMs));
    const QSize relay = relaySize();
    PictureSizes pictures(*model->frameMailbox());
    const qint64 since = peer().lastSeq();
    peer().expectOk(QStringLiteral("direct_offer"), { { "damage", "fingerprint" } });

    ASSERT_TRUE(waitUntil([&] {
        return log.messages(QStringLiteral("P2P"))
                   .filter(QStringLiteral("signal_apply_failed type=p2p_offer error=sdpFailed: "))
                   .size()
            == 1;
    })) << "awaited the failure to apply the offer\n"
        << p2pLog();
    ASSERT_TRUE(waitUntil([&] { return !model->session()->isDirectConnected(); }))
        << "awaited the loss of the direct path";
    ASSERT_TRUE(waitUntil([&] { return pictures.count(relay) > 0; }))
        << "awaited the relay's picture; " << pictures.summary();
    EXPECT_FALSE(
        peer()
            .events(QStringLiteral("viewer_message"),
                { { "type", "transport_route" }, { "message", QJsonObject { { "text", "relay" } } } }, since)
            .isEmpty())
        << "the viewer did not announce the relay";
    EXPECT_TRUE(peer().events(QStringLiteral("p2p_signal"), { { "type", "p2p_answer" } }, since).isEmpty())
        << "the viewer answered an offer it could not apply";

    EXPECT_FALSE(peer().waitEvent(QStringLiteral("p2p_signal"), { { "type", "p2p_offer" } }, since).isEmpty())
        << "no new offer of the viewer after the failure";
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the retry after the failed offer"));
    EXPECT_TRUE(logged(QStringLiteral("retry_started attempt=1"))) << p2pLog();
}

// On a machine without GStreamer's WebRTC plugin the direct path cannot start: the session runs on
// the relay, and the retry connects once the plugin is there.
TEST_F(DirectModelTest, WithoutWebrtcbinTheSessionKeepsTheRelayAndTheRetryConnects)
{
    std::optional<WebrtcbinUnavailable> unavailable(std::in_place);
    ASSERT_TRUE(unavailable->removed());
    const QSize relay = relaySize();
    PictureSizes pictures(*model->frameMailbox());
    const qint64 since = peer().lastSeq();
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("start_failed error=peerCreationFailed")); }))
        << "awaited the failed start\n"
        << p2pLog();
    EXPECT_FALSE(model->session()->isDirectConnected());
    // The retry comes 5 s later; by then the plugin is back.
    unavailable.reset();
    EXPECT_TRUE(logged(QStringLiteral("retry_scheduled attempt=1 delaySeconds=5 reason=offer_error")))
        << p2pLog();
    ASSERT_TRUE(waitUntil([&] { return pictures.count(relay) > 0; }))
        << "awaited the relay's picture; " << pictures.summary();

    ASSERT_NO_FATAL_FAILURE(awaitDirect("the retry with webrtcbin back"));
    EXPECT_TRUE(logged(QStringLiteral("retry_started attempt=1"))) << p2pLog();
    EXPECT_EQ(peer().events(QStringLiteral("p2p_signal"), { { "type", "p2p_offer" } }, since).size(), 1)
        << "the failed start offers nothing, the retry once";
    EXPECT_EQ(routeAtThePeer(), "direct");
}

// The engine's transfers to the agent travel the direct file channel end to end: every chunk of
// a big file and of a folder's archive arrives there, none by the relay, the agent's hashes
// are the sender's, and the channel never held more than its high-water mark and one chunk.
TEST_F(DirectModelTest, AFileAndAFolderGoToTheAgentOnTheDirectFileChannel)
{
    const qint64 since = peer().lastSeq();
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the viewer's own offer", firstDirectMs));
    ASSERT_NO_FATAL_FAILURE(awaitFileChannel(since));
    const QString big = makeFile(items.filePath("big.bin"), bigFileBytes);
    const QString folder = items.filePath("Folder");
    const QString small = makeFile(folder + "/notes.txt", 100'000);
    const QString nested = makeFile(folder + "/sub/data.bin", 3 << 20);

    QElapsedTimer elapsed;
    elapsed.start();
    await(model->fileTransfer()->fileTransferEngine().sendFiles(
              { QUrl::fromLocalFile(big), QUrl::fromLocalFile(folder) }),
        240'000);
    const double seconds = elapsed.nsecsElapsed() / 1e9;

    const QJsonObject file = receivedAtTheAgent("big.bin");
    EXPECT_EQ(file.value("status").toString(), "received");
    EXPECT_EQ(file.value("length").toInteger(), bigFileBytes);
    EXPECT_EQ(file.value("sha256").toString(), sha256Of(big));
    const qint64 chunks
        = (bigFileBytes + MacFileTransferEngine::kChunkBytes - 1) / MacFileTransferEngine::kChunkBytes;
    EXPECT_EQ(file.value("roads").toObject(), (QJsonObject { { "direct", chunks }, { "relay", 0 } }));

    const QJsonObject archive = receivedAtTheAgent("Folder");
    EXPECT_EQ(archive.value("status").toString(), "received");
    EXPECT_EQ(archive.value("roads").toObject().value("relay").toInt(), 0);
    EXPECT_GE(archive.value("roads").toObject().value("direct").toInt(), 1);
    QMap<QString, QString> entries;
    for (const auto& entry : archive.value("entries").toArray())
        if (entry.toObject().value("kind").toString() == "file")
            entries[entry.toObject().value("name").toString()] = entry.toObject().value("sha256").toString();
    EXPECT_EQ(entries,
        (QMap<QString, QString> { { "notes.txt", sha256Of(small) }, { "sub/data.bin", sha256Of(nested) } }));

    // One chunk of the engine on the channel: its Base64 text, the envelope and the frame headers.
    constexpr quint64 oneChunk = 600'000;
    const quint64 peak = transport()->peakFileBufferedAmount();
    EXPECT_LE(peak, P2PDirectTransport::kFileHighWaterBytes + oneChunk);
    EXPECT_TRUE(model->session()->isDirectConnected());
    std::cout << "[ figures  ] engine to aiortc on the direct file channel: " << (bigFileBytes >> 20)
              << " MiB and a folder in " << seconds << " s, " << double(bigFileBytes) / (1 << 20) / seconds
              << " MiB/s; peak buffered " << peak << " bytes\n";
}

// The agent's transfer of a big file comes on the direct file channel and is stored whole; a
// folder it offers is refused there with the program's words.
TEST_F(DirectModelTest, AFileFromTheAgentArrivesOnTheDirectFileChannelAndAFolderIsRefusedThere)
{
    const qint64 since = peer().lastSeq();
    ASSERT_NO_FATAL_FAILURE(signInToSupport());
    ASSERT_NO_FATAL_FAILURE(awaitDirect("the viewer's own offer", firstDirectMs));
    ASSERT_NO_FATAL_FAILURE(awaitFileChannel(since));
    const QString big = makeFile(items.filePath("remote/report.bin"), bigFileBytes);
    const QString folder = items.filePath("remote/Folder");
    makeFile(folder + "/notes.txt", 1000);

    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 beforeFile = peer().lastSeq();
    peer().expectOk(QStringLiteral("offer_file"), { { "path", big }, { "name", "report.bin" } });
    const QJsonObject done = peer().waitEvent(QStringLiteral("file_offer_done"), {}, beforeFile, 240);
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    ASSERT_EQ(done.value("result").toString(), "success") << QJsonDocument(done).toJson().toStdString();
    const qint64 chunks = bigFileBytes / 262'144;
    EXPECT_EQ(done.value("roads").toObject(), (QJsonObject { { "direct", chunks }, { "relay", 0 } }));
    EXPECT_EQ(done.value("sha256").toString(), sha256Of(big));
    EXPECT_EQ(
        sha256Of(QDir(model->fileTransfer()->receivedFilesFolder()).filePath("report.bin")), sha256Of(big));
    EXPECT_EQ(directMessage(QStringLiteral("file_transfer_result"), beforeFile)
                  .value("message")
                  .toObject()
                  .value("fileTransfer")
                  .toObject()
                  .value("success")
                  .toBool(),
        true)
        << "the viewer's result did not come on the direct path";

    const qint64 beforeFolder = peer().lastSeq();
    peer().expectOk(QStringLiteral("offer_file"), { { "path", folder }, { "name", "Folder" } });
    const QJsonObject refused = peer().waitEvent(QStringLiteral("file_offer_done"), {}, beforeFolder);
    EXPECT_EQ(refused.value("result").toString(), "refused");
    EXPECT_EQ(
        refused.value("error").toString(), model->localized(QStringLiteral("file.directory_unsupported")));
    EXPECT_FALSE(directMessage(QStringLiteral("file_transfer_accept"), beforeFolder).isEmpty())
        << "the refusal did not come on the direct path";
    EXPECT_FALSE(QFileInfo::exists(QDir(model->fileTransfer()->receivedFilesFolder()).filePath("Folder")));
    std::cout << "[ figures  ] aiortc to the engine on the direct file channel: " << (bigFileBytes >> 20)
              << " MiB in " << seconds << " s, " << double(bigFileBytes) / (1 << 20) / seconds << " MiB/s\n";
}

} // namespace
} // namespace parlor::test
