// The connection chime as the technician hears it: the program's own sound, played on the null
// sink (run-with-pulse.sh) when the remote side connects while the program is in the background,
// again every 3.6 s of the model's clock, and no more once the program has the focus.
#include "PulseFixtures.h"
#include "SignalAnalysis.h"
#include "connection/PeerFixture.h"
#include "model/ModelTestSupport.h"

#include <QAudioSink>
#include <QBuffer>

namespace parlor::test
{
namespace
{

constexpr int rate = 48000;
// The first strike of the chime (E6) and a tone the chime does not contain.
constexpr double chimeStrike = 1318.51;
constexpr double sentinelTone = 500.0;
constexpr double heardLevel = 0.03;

// The starts of `frequency` in the left channel: where it rises to `level` after at least half a
// second below it.
std::vector<qint64> starts(const std::vector<float>& stereo, double frequency, double level)
{
    const std::vector<float> left = signal::channel(stereo, 2, 0);
    const size_t block = rate / 100;
    std::vector<qint64> found;
    qint64 lastHeard = -rate;
    for (size_t at = 0; at + block <= left.size(); at += block / 2) {
        if (signal::toneLevel(left, at, block, frequency) < level)
            continue;
        if (qint64(at) - lastHeard > rate / 2)
            found.push_back(qint64(at));
        lastHeard = qint64(at);
    }
    return found;
}

class ChimeSessionTest : public PeerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PeerFixture::SetUp());
        ASSERT_FALSE(inputById(monitorId).isNull()) << "run-with-pulse.sh's monitor source is missing";
        peer().expectOk(
            QStringLiteral("set_login_holder"), { { "account", peer().demoAccount().value("id") } });
        ViewerModelServices services = world.services(&clock, QUrl());
        services.makeChimeSound = nullptr; // the program's own chime from its resources
        model = std::make_unique<ViewerModel>(std::move(services));
    }
    void TearDown() override
    {
        // Stopped before it goes: a sink destroyed while it plays still runs its pending feeds
        // from its destructor, and they ask the released stream for room.
        if (sentinel)
            sentinel->stop();
        sentinel.reset();
        model.reset();
        drainEvents();
        PeerFixture::TearDown();
    }

    int chimesHeard() const { return int(starts(recorder->samples, chimeStrike, heardLevel).size()); }
    bool waitChimes(int count)
    {
        return waitUntil([&] { return chimesHeard() >= count; }, 15'000);
    }
    // A short tone of another pitch into the same sink: once it is heard, whatever was played
    // before it has been heard too.
    bool playSentinel()
    {
        QAudioFormat format;
        format.setSampleRate(rate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Float);
        const std::vector<float> tone = signal::tone(sentinelTone, 0.4, 0.4, rate);
        sentinelPcm
            = QByteArray(reinterpret_cast<const char*>(tone.data()), qsizetype(tone.size() * sizeof(float)));
        sentinelBuffer.setData(sentinelPcm);
        sentinelBuffer.open(QIODevice::ReadOnly);
        sentinel = std::make_unique<QAudioSink>(outputById(sinkId), format);
        sentinel->start(&sentinelBuffer);
        return waitUntil(
            [&] { return !starts(recorder->samples, sentinelTone, heardLevel).empty(); }, 15'000);
    }

    ModelWorld world;
    ManualClock clock;
    std::unique_ptr<ViewerModel> model;
    std::unique_ptr<MonitorRecorder> recorder;
    QByteArray sentinelPcm;
    QBuffer sentinelBuffer;
    std::unique_ptr<QAudioSink> sentinel;
};

TEST_F(ChimeSessionTest, ItCallsTheTechnicianInTheBackgroundUntilTheProgramHasTheFocus)
{
    recorder = std::make_unique<MonitorRecorder>();
    ASSERT_TRUE(recorder->isRecording() && waitUntil([&] { return recorder->frames() > 0; }, 15'000))
        << "the monitor gives nothing";
    recorder->clear();

    world.applicationActive = false; // the window is behind another program's
    const QJsonObject account = peer().demoAccount();
    model->signIn()->setViewerID(account.value("id").toString());
    model->signIn()->setPassword(account.value("password").toString());
    model->signIn()->login();
    ASSERT_TRUE(waitUntil([&] { return model->session()->isSupportActive(); }, 20'000));
    ASSERT_TRUE(waitChimes(1)) << "no chime when the remote side connected";

    for (int repeat = 2; repeat <= 3; ++repeat) {
        clock.advance(ConnectionAlertPlayer::repeatIntervalSeconds);
        ASSERT_TRUE(waitChimes(repeat)) << "no repeat " << repeat << " after 3.6 s in the background";
    }
    const std::vector<qint64> heard = starts(recorder->samples, chimeStrike, heardLevel);
    RecordProperty("chimesHeard", int(heard.size()));

    world.applicationActive = true; // the technician comes back to the window
    clock.advance(ConnectionAlertPlayer::repeatIntervalSeconds);
    clock.advance(ConnectionAlertPlayer::repeatIntervalSeconds);
    ASSERT_TRUE(playSentinel()) << "the sentinel tone was not heard";
    EXPECT_EQ(chimesHeard(), 3) << "the chime went on with the program in front";
}

} // namespace
} // namespace parlor::test
