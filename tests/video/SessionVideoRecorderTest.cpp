/*
 * Checks two things: that a stream whose consumer is busy hands over just the newest waiting
 * value, and that a session recorder turns appended images into a movie file. The recorder tests
 * write into temporary folders; where recording succeeds, the file is read back and its size,
 * timestamps or first key frame compared. The failure tests expect errors to come out of the
 * returned future as SessionVideoRecorderError, with a code for the step that failed.
 */
#include "FileSizeLimit.h"
#include "MovieReader.h"

#include "core/Uptime.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "video/NewestValueStream.h"
#include "video/SessionVideoRecorder.h"
#include "video/SessionVideoRecorderError.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace parlor;
using namespace parlor::test;

TEST(NewestValueStream, KeepsOnlyTheNewestWaitingValue)
{
    // The mutex guards both flags. `busy` tells the test that the consumer holds 1, and `release`
    // lets it go on; without this handshake 2 could be consumed before 3 arrives, and nothing
    // would be replaced.
    std::mutex mutex;
    std::condition_variable wake;
    bool busy = false;
    bool release = false;
    QList<int> consumed;
    {
        SerialQueue queue("test.newest");
        NewestValueStream<int> stream(queue, [&](int&& value) {
            std::unique_lock lock(mutex);
            busy = true;
            wake.notify_all();
            wake.wait(lock, [&] { return release; });
            consumed.append(value);
        });
        EXPECT_TRUE(stream.yield(1));
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return busy; }); // the consumer holds 1
        }
        EXPECT_TRUE(stream.yield(2));
        EXPECT_TRUE(stream.yield(3)); // replaces 2, which is never consumed
        // Finishing turns away new values, but 3, which is already waiting, must still be
        // consumed.
        stream.finish();
        EXPECT_FALSE(stream.yield(4));
        EXPECT_EQ(stream.replacedCount(), 1);
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        wake.notify_all();
        // `consumed` is read below without the mutex, so the consumer has to be done by then.
        queue.sync([] {});
    }
    EXPECT_EQ(consumed, (QList<int> { 1, 3 }));
}

namespace
{

QImage flatImage(int width, int height, int grey)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(qRgb(grey, grey, grey));
    return image;
}

// What the model does: start, feed from the main thread, finish, all awaited with co_await.
QCoro::Task<QString> recordOnTheMainThread(QString path, int width, int height, int frames)
{
    std::shared_ptr<SessionVideoRecorder> recorder
        = co_await SessionVideoRecorder::start(path, width, height);
    for (int i = 0; i < frames; ++i) {
        recorder->append({ flatImage(width, height, 60 + 10 * i), i * 0.1 });
    }
    try {
        co_await recorder->finish();
    } catch (const SessionVideoRecorderError& error) {
        co_return "finish_failed " + error.description();
    }
    co_return QString("saved %1x%2").arg(recorder->width()).arg(recorder->height());
}

} // namespace

TEST(SessionVideoRecorder, RecordsEvenSizedMovieThroughAwaitedStartAndFinish)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("session.mp4");
    // Odd sizes lose a pixel each way: 161 x 121 is recorded as 160 x 120.
    EXPECT_EQ(QCoro::waitFor(recordOnTheMainThread(path, 161, 121, 5)), "saved 160x120");
    const MovieInfo movie = readMovie(path);
    EXPECT_EQ(movie.width, 160);
    EXPECT_EQ(movie.height, 120);
    EXPECT_FALSE(movie.pts.isEmpty());
    ASSERT_FALSE(movie.images.isEmpty());
    EXPECT_TRUE(movie.keyFrames[0]);
}

TEST(SessionVideoRecorder, FinishWritesEveryFrameAlreadyTakenAndIgnoresLaterOnes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("all.mp4");
    SessionVideoRecorder recorder(path, 64, 48);
    // Read after the constructor has returned, so the recorder's start cannot be later.
    const double before = uptimeSeconds();
    EXPECT_LE(recorder.startedAt(), before);
    recorder.append({ flatImage(64, 48, 100), 2.5 });
    QFuture<void> finished = recorder.finish();
    recorder.append({ flatImage(64, 48, 200), 3.0 }); // after finish: not recorded
    finished.waitForFinished();
    const MovieInfo movie = readMovie(path);
    // A recorded second frame would add 3.0 * 600 = 1800 to the list.
    EXPECT_EQ(movie.pts, QList<std::int64_t> { 1500 }); // 2.5 s at 600 ticks a second
}

TEST(SessionVideoRecorder, StartFailureArrivesAsTheRecordersOwnError)
{
    QFuture<std::shared_ptr<SessionVideoRecorder>> future
        = SessionVideoRecorder::start("/nonexistent-folder/movie.mp4", 320, 240);
    try {
        // Waiting rethrows the exception stored in the future, so a failed start lands in the
        // catch below.
        future.waitForFinished();
        FAIL() << "started";
    } catch (const SessionVideoRecorderError& error) {
        EXPECT_EQ(error.code(), SessionVideoRecorderError::Code::cannotCreateWriter);
    }
}

TEST(SessionVideoRecorder, AWriterFailureStopsFeedingAndFailsTheFinish)
{
    // Declared before the recorder, which gets a pointer to it, and so destroyed after it.
    ViewerDiagnosticLog log;
    QTemporaryDir dir;
    const FileSizeLimit limit(64 * 1024); // a disk that fills up after 64 KiB
    SessionVideoRecorder recorder(dir.filePath("full.mp4"), 320, 240, &log);
    QImage noise(320, 240, QImage::Format_ARGB32);
    // Noise does not compress: the muxer's buffer soon goes to the file, and the write fails.
    for (int i = 0; i < 5000 && !recorder.hasFailed(); ++i) {
        // Seeded with the frame number: frames differ from each other but are the same on each
        // run.
        QRandomGenerator random(i);
        for (int y = 0; y < 240; ++y)
            random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), 320);
        recorder.append({ noise.copy(), i / 30.0 });
        QThread::msleep(1); // frames come at their own pace; no timing is asserted
    }
    // The loop also ends after 5,000 frames without a failure, which must not pass for one.
    ASSERT_TRUE(recorder.hasFailed());
    QFuture<void> finished = recorder.finish();
    try {
        finished.waitForFinished();
        FAIL() << "finish succeeded";
    } catch (const SessionVideoRecorderError& error) {
        EXPECT_EQ(error.code(), SessionVideoRecorderError::Code::cannotFinishWriter);
    }
    EXPECT_EQ(log.reportText().count("|RECORDING|append_failed "), 1);
}
