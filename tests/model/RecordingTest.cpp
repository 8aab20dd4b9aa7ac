// Session recording: the checks before a request, the consent wait and its endings on the manual
// clock, the recording clock and the button's title, and recording file names that never
// overwrite an earlier recording.
#include "ModelTestSupport.h"

#include "connection/LogCapture.h"
#include "core/ParlorError.h"
#include "model/Localization.h"
#include "model/RecordingFileName.h"
#include "video/FileSizeLimit.h"
#include "video/FrameMailbox.h"
#include "video/SessionVideoRecorder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <cstdlib>
#include <ctime>

namespace parlor::test
{
namespace
{

// The process's local time zone for one test; the previous one comes back afterwards.
class LocalZone
{
public:
    explicit LocalZone(const char* tz)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        tzset();
    }
    ~LocalZone()
    {
        if (m_had)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_previous;
};

class RecordingTest : public ModelTest
{
protected:
    void SetUp() override { useCapacity(std::int64_t(10) * 1024 * 1024 * 1024); }

    void useCapacity(std::optional<qint64> bytes, bool fails = false)
    {
        model.reset();
        ViewerModelServices services = world.services(&clock);
        services.availableCapacity = [bytes, fails](const QString&) -> std::optional<qint64> {
            if (fails)
                throw ParlorError(
                    QStringLiteral("recording.folder_failed"), QStringLiteral("volume unreadable"));
            return bytes;
        };
        model = std::make_unique<ViewerModel>(std::move(services));
        enterSupport(*model);
        QImage frame(64, 36, QImage::Format_RGB32);
        frame.fill(Qt::darkCyan);
        model->setRemoteFrame(frame);
    }

    // Starts a request and returns the task that waits for the consent.
    QCoro::Task<void> request()
    {
        auto task = model->recording()->toggleRecordingTask();
        drainEvents();
        return task;
    }

    void answer(bool accepted)
    {
        ParlorMessage decision;
        decision.type = QStringLiteral("recording_decision");
        decision.recording = RecordingPayload { model->recording()->recordingRequestId(), false };
        decision.accepted = accepted;
        model->handleSessionMessage(decision);
    }

    QString status(const char* key) const { return model->localized(QString::fromLatin1(key)); }

    // Switches the viewer to `language`, shows `picture` and starts a recording the agent allows;
    // its recorder, or nothing (a failure added) when none started.
    const SessionVideoRecorder* startRecordingIn(const char* language, const QImage& picture)
    {
        ModelWorld::settings().setValue(
            QString::fromLatin1(ViewerModel::viewerLanguageKey), QString::fromLatin1(language));
        Localization::viewerLanguageChanged();
        model->setRemoteFrame(picture);
        auto task = request();
        answer(true);
        awaitWithClock(std::move(task), clock, 0.1);
        EXPECT_TRUE(model->recording()->isRecording()) << model->session()->statusText().toStdString();
        const SessionVideoRecorder* recorder = model->recording()->videoRecorder();
        EXPECT_NE(recorder, nullptr);
        return recorder;
    }

    // Shows pictures of noise, which does not compress, until the recorder's write fails (5000 at
    // most); whether it failed. The recording's times come from the system clock: a millisecond
    // apart each.
    bool showNoiseUntilTheWriteFails(QImage noise, const SessionVideoRecorder& recorder)
    {
        for (int i = 0; i < 5000 && !recorder.hasFailed(); ++i) {
            QRandomGenerator random(i);
            for (int y = 0; y < noise.height(); ++y)
                random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
            model->frameMailbox()->post(noise.copy());
            QThread::msleep(1);
        }
        return recorder.hasFailed();
    }
};

TEST_F(RecordingTest, ARequestNeedsAScreenAFolderAndRoom)
{
    struct Case {
        const char* name;
        std::optional<qint64> capacity;
        bool capacityFails;
        const char* status; // nullptr: the request goes out
    };
    const std::vector<Case> cases {
        { "one byte short of 500 MiB", 524'287'999, false, "recording.insufficient_space" },
        { "exactly 500 MiB", 524'288'000, false, nullptr },
        { "the volume does not say", std::nullopt, false, nullptr },
        { "the volume cannot be read", 0, true, "recording.folder_failed" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useCapacity(c.capacity, c.capacityFails);
        LogCapture log;
        auto task = request();
        if (c.status) {
            EXPECT_TRUE(task.isReady());
            EXPECT_EQ(model->session()->statusText(), status(c.status));
            EXPECT_FALSE(model->recording()->isRecordingConsentPending());
        } else {
            EXPECT_TRUE(model->recording()->isRecordingConsentPending());
            EXPECT_EQ(model->recording()->recordingRequestId().size(), 32);
            EXPECT_EQ(model->recording()->recordingButtonTitle(), status("recording.cancel_request"));
            EXPECT_TRUE(log.contains(QStringLiteral("RECORDING"),
                QStringLiteral("request_sent request=") + model->recording()->recordingRequestId().left(8)
                    + QStringLiteral(" transport=relay")));
            answer(false);
            awaitWithClock(std::move(task), clock);
        }
        if (c.capacityFails) {
            EXPECT_TRUE(log.contains(
                QStringLiteral("RECORDING"), QStringLiteral("storage_check_failed error=volume unreadable")));
        }
    }

    model->setRemoteFrame(QImage());
    await(model->recording()->toggleRecordingTask());
    EXPECT_EQ(model->session()->statusText(), status("recording.requires_screen"));
}

TEST_F(RecordingTest, AFolderThatCannotBeMadeStopsTheRequest)
{
    QDir().mkpath(world.moviesFolder());
    QFile blocker(QDir(world.moviesFolder()).filePath(QStringLiteral("Parlorvine")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    LogCapture log;
    await(model->recording()->toggleRecordingTask());
    EXPECT_EQ(model->session()->statusText(), status("recording.folder_failed"));
    ASSERT_EQ(log.messages(QStringLiteral("RECORDING")).size(), 1);
    EXPECT_TRUE(log.messages(QStringLiteral("RECORDING"))
                    .first()
                    .startsWith(QStringLiteral("storage_check_failed error=")));
}

TEST_F(RecordingTest, TheConsentWaitEndsOnEveryAnswer)
{
    struct Case {
        const char* name;
        std::function<void()> during;
        const char* status;
    };
    const std::vector<Case> cases {
        { "refused", [this] { answer(false); }, "recording.denied" },
        { "allowed after support ended",
            [this] {
                SessionTestSeam::setIsSupportActive(*model, false);
                answer(true);
            },
            "recording.connection_ended" },
        { "withdrawn by a second press", [this] { model->recording()->toggleRecording(); },
            "recording.request_cancelled" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useCapacity(std::nullopt);
        auto task = request();
        ASSERT_TRUE(model->recording()->isRecordingConsentPending());
        c.during();
        awaitWithClock(std::move(task), clock);
        drainEvents();
        EXPECT_EQ(model->session()->statusText(), status(c.status));
        EXPECT_FALSE(model->recording()->isRecordingConsentPending());
        EXPECT_FALSE(model->recording()->isRecording());
        EXPECT_TRUE(model->recording()->recordingRequestId().isEmpty());
    }
}

TEST_F(RecordingTest, WithoutAnAnswerTheRequestIsWithdrawnAfter30Seconds)
{
    auto task = request();
    const QString id = model->recording()->recordingRequestId();
    LogCapture log;
    clock.advance(29.8);
    drainEvents();
    EXPECT_TRUE(model->recording()->isRecordingConsentPending());
    awaitWithClock(std::move(task), clock);
    EXPECT_EQ(model->session()->statusText(), status("recording.consent_timeout"));
    EXPECT_FALSE(model->recording()->recordingDecision().has_value());
    EXPECT_FALSE(model->recording()->isRecordingConsentPending());
    EXPECT_TRUE(log.contains(QStringLiteral("RECORDING"),
        QStringLiteral("timeout_cancel_sent request=") + id.left(8) + QStringLiteral(" transport=relay")));
}

TEST_F(RecordingTest, AnAllowedRecordingRunsItsClockAndIsSaved)
{
    auto task = request();
    const QString id = model->recording()->recordingRequestId();
    answer(true);
    awaitWithClock(std::move(task), clock, 0.1);
    ASSERT_TRUE(model->recording()->isRecording()) << model->session()->statusText().toStdString();
    EXPECT_EQ(model->session()->statusText(), status("recording.started"));
    EXPECT_EQ(model->recording()->activeRecordingRequestId(), id);

    clock.advance(3725);
    EXPECT_EQ(model->recording()->recordingElapsedSeconds(), 3725);
    EXPECT_EQ(model->recording()->recordingButtonTitle(),
        Localization::format(status("recording.elapsed"), { 1, 2, 5 }));
    model->frameMailbox()->post(model->remoteFrame());

    // The remote user's stop request for another recording is ignored; for this one it saves.
    ParlorMessage stop;
    stop.type = QStringLiteral("recording_stop_request");
    stop.recording = RecordingPayload { QStringLiteral("another"), false };
    model->handleSessionMessage(stop);
    drainEvents();
    EXPECT_TRUE(model->recording()->isRecording());
    stop.recording->requestId = id;
    model->handleSessionMessage(stop);
    ASSERT_TRUE(waitUntil(
        [&] { return !model->recording()->isRecording() && !model->recording()->isSavingRecording(); }));
    EXPECT_EQ(model->recording()->recordingElapsedSeconds(), 0);
    EXPECT_EQ(model->session()->statusText(), status("recording.saved"));
    const QString saved = model->recording()->recordingSavedURL().toLocalFile();
    EXPECT_GT(QFileInfo(saved).size(), 0);
    EXPECT_EQ(model->recording()->recordingButtonTitle(), status("recording.record"));
    clock.advance(5);
    EXPECT_EQ(model->recording()->recordingElapsedSeconds(), 0);
}

// A disk that fills up (or an encoder that fails) while the recording runs: nothing more reaches
// the file, so the recording ends within its clock's next second and says why, in either
// language, instead of counting on until the user stops it and only then saying that the file
// could not be finished.
TEST_F(RecordingTest, AWriteThatFailsMidwayEndsTheRecordingAndSaysSo)
{
    for (const char* language : { "en", "ko" }) {
        SCOPED_TRACE(language);
        QImage noise(320, 240, QImage::Format_RGB32);
        noise.fill(Qt::darkCyan);
        const SessionVideoRecorder* recorder = startRecordingIn(language, noise);
        ASSERT_NE(recorder, nullptr);
        const QString recorderPath = recorder->outputPath();

        {
            const FileSizeLimit limit(64 * 1024); // the disk is full after 64 KiB
            // The muxer soon writes to the file and the write fails.
            ASSERT_TRUE(showNoiseUntilTheWriteFails(noise, *recorder)) << "64 KiB of noise were written";
        }
        EXPECT_TRUE(model->recording()->isRecording()); // until the recording clock's next second

        clock.advance(1.0);
        EXPECT_TRUE(waitUntil([&] {
            return !model->recording()->isRecording() && !model->recording()->isSavingRecording();
        })) << "the recording still ran after its write failed";
        EXPECT_EQ(
            model->session()->statusText().toStdString(), status("recording.write_failed").toStdString());
        EXPECT_NE(status("recording.write_failed"), QStringLiteral("recording.write_failed"));
        EXPECT_EQ(model->recording()->recordingButtonTitle(), status("recording.record"));
        EXPECT_TRUE(model->recording()->recordingSavedURL().isEmpty()); // no notice of a saved file
        EXPECT_FALSE(model->alerts()->isShowing());
        EXPECT_FALSE(QFileInfo::exists(recorderPath)) << "a file without a picture was left";
        EXPECT_EQ(model->frameMailbox()->post(noise), true); // the screen goes on without the recorder
        clock.advance(5);
        EXPECT_EQ(model->recording()->recordingElapsedSeconds(), 0);
    }
}

// The disk fills after the recording has run for a while: what was recorded until then stays in
// the file, and the user is told so and where, as a saved recording is, in either language.
TEST_F(RecordingTest, AWriteThatFailsLateSaysWhereThePartRecordedUntilThenIs)
{
    for (const char* language : { "en", "ko" }) {
        SCOPED_TRACE(language);
        QImage picture(320, 240, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const SessionVideoRecorder* recorder = startRecordingIn(language, picture);
        ASSERT_NE(recorder, nullptr);
        const QString path = recorder->outputPath();

        // A still picture until its first fragment is in the file (the recording's times come from
        // the system clock).
        ASSERT_TRUE(waitUntil([&] {
            model->frameMailbox()->post(picture.copy());
            QThread::msleep(30);
            return QFileInfo(path).size() > 0;
        })) << "no part of the recording reached its file";
        {
            const FileSizeLimit limit(QFileInfo(path).size() + 16 * 1024); // then the disk is full
            ASSERT_TRUE(showNoiseUntilTheWriteFails(picture, *recorder)) << "the noise fitted";
        }
        clock.advance(1.0);
        ASSERT_TRUE(waitUntil([&] {
            return !model->recording()->isRecording() && !model->recording()->isSavingRecording();
        })) << "the recording still ran after its write failed";

        const QString said = status("recording.write_failed_kept");
        EXPECT_NE(said, QStringLiteral("recording.write_failed_kept"));
        EXPECT_EQ(model->session()->statusText().toStdString(), said.toStdString());
        ASSERT_TRUE(QFileInfo(path).size() > 0) << "the part recorded until then is gone";
        EXPECT_EQ(model->recording()->recordingSavedURL().toLocalFile(), path);
        // The notice stays until the user closes it: what happened, where the file is, and a
        // button that shows it.
        ASSERT_TRUE(model->alerts()->isShowing()) << "nothing says where the kept part is";
        const ModelAlert* notice = model->alerts()->currentAlert();
        EXPECT_EQ(notice->messageText, said);
        EXPECT_EQ(notice->informativeText, path);
        EXPECT_EQ(notice->buttons,
            QStringList({ status("legacy.32bd7ce52e3e70c0"), status("legacy.3d6241c71cba3846") }));
        model->alerts()->answer(1);
        drainEvents();
        clock.advance(5);
    }
}

TEST_F(RecordingTest, RecordingNamesComeFromTheTimeAndNeverOverwrite)
{
    const QDateTime time(QDate(2026, 12, 5), QTime(14, 3, 9));
    EXPECT_EQ(recordingFileName(time), QStringLiteral("20261205_140309.mp4"));
    const QString folder = world.folder();
    const QString first = reserveRecordingFile(folder, time);
    const QString second = reserveRecordingFile(folder, time);
    const QString third = reserveRecordingFile(folder, time);
    EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("20261205_140309.mp4"));
    EXPECT_EQ(QFileInfo(second).fileName(), QStringLiteral("20261205_140309_1.mp4"));
    EXPECT_EQ(QFileInfo(third).fileName(), QStringLiteral("20261205_140309_2.mp4"));

    // An earlier recording keeps its bytes.
    QFile earlier(QDir(folder).filePath(QStringLiteral("20261205_140310.mp4")));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier movie");
    earlier.close();
    const QString next = reserveRecordingFile(folder, time.addSecs(1));
    EXPECT_EQ(QFileInfo(next).fileName(), QStringLiteral("20261205_140310_1.mp4"));
    EXPECT_EQ(QFileInfo(earlier.fileName()).size(), qint64(strlen("earlier movie")));

    QString error;
    EXPECT_TRUE(reserveRecordingFile(QDir(folder).filePath(QStringLiteral("missing/folder")), time, &error)
                    .isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(RecordingTest, RecordingsAreNamedInLocalTimeNotUtc)
{
    // Ten and a half hours east of UTC: a UTC name differs in hour, minute and here the day.
    const LocalZone zone("XTZ-10:30");
    const QDateTime instant(QDate(2026, 12, 5), QTime(20, 0, 9), Qt::UTC);
    EXPECT_EQ(recordingFileName(instant).toStdString(), "20261206_063009.mp4");
    EXPECT_EQ(QFileInfo(reserveRecordingFile(world.folder(), instant)).fileName().toStdString(),
        "20261206_063009.mp4");

    // And the model names a recording from the local time it started.
    const QDateTime before = QDateTime::currentDateTime();
    auto task = request();
    answer(true);
    awaitWithClock(std::move(task), clock, 0.1);
    ASSERT_TRUE(model->recording()->isRecording());
    const QDateTime after = QDateTime::currentDateTime();
    await(model->recording()->toggleRecordingTask());
    const QString name = QFileInfo(model->recording()->recordingSavedURL().toLocalFile()).fileName();
    QStringList expected;
    for (QDateTime second = before.addMSecs(-before.time().msec()); second <= after;
         second = second.addSecs(1))
        expected << second.toString(QStringLiteral("yyyyMMdd_HHmmss'.mp4'"));
    EXPECT_TRUE(expected.contains(name))
        << name.toStdString() << " not among " << expected.join(u' ').toStdString();
    EXPECT_FALSE(name.startsWith(before.toUTC().toString(QStringLiteral("yyyyMMdd_HH"))));
}

TEST_F(RecordingTest, TwoRecordingsInOneSecondGetTwoFiles)
{
    QStringList saved;
    for (int i = 0; i < 2; ++i) {
        auto task = request();
        answer(true);
        awaitWithClock(std::move(task), clock, 0.1);
        ASSERT_TRUE(model->recording()->isRecording());
        await(model->recording()->toggleRecordingTask());
        saved << model->recording()->recordingSavedURL().toLocalFile();
    }
    // Both within the same second, or one second apart: either way two files.
    EXPECT_NE(saved.at(0), saved.at(1));
    EXPECT_GT(QFileInfo(saved.at(0)).size(), 0);
    EXPECT_GT(QFileInfo(saved.at(1)).size(), 0);
}

} // namespace
} // namespace parlor::test
