/*
 * Passes frames from the caller's thread through a newest-value stream to a movie writer that
 * works on a serial queue. Construction opens the writer, on the calling thread or, through
 * `start`, on a pool thread. A failed write sets an atomic flag that turns later frames away. The
 * stream is ended before the file is closed, and the destructor drains the queue.
 */
#include "video/SessionVideoRecorder.h"

#include "core/Uptime.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "video/SessionVideoRecorderError.h"
#include "video/VideoCodecs.h"

#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

namespace parlor
{

namespace
{

std::unique_ptr<MovieWriter> makeWriter(
    const QString& outputPath, int width, int height, ViewerDiagnosticLog* log)
{
    QString error;
    const VideoCodecs* codecs = videoCodecs(&error);
    if (!codecs)
        throw SessionVideoRecorderError(SessionVideoRecorderError::Code::cannotCreateWriter, error);
    return codecs->makeMovieWriter(outputPath, width, height, log ? *log : ViewerDiagnosticLog::shared());
}

} // namespace

SessionVideoRecorder::SessionVideoRecorder(
    QString outputPath, int width, int height, ViewerDiagnosticLog* log)
    : SessionVideoRecorder(uptimeSeconds(), std::move(outputPath), width, height, log)
{
}

// Members initialise in declaration order, so the writer opens with the path and the evened size
// already stored: 1281 x 721 is recorded at 1280 x 720. The writer must also exist before
// m_frames, whose consumer uses it.
SessionVideoRecorder::SessionVideoRecorder(
    double startedAt, QString outputPath, int width, int height, ViewerDiagnosticLog* log)
    : m_startedAt(startedAt)
    , m_outputPath(std::move(outputPath))
    , m_width(evenDimension(width))
    , m_height(evenDimension(height))
    , m_writer(makeWriter(m_outputPath, m_width, m_height, log))
    , m_queue(QStringLiteral("app.parlorvine.viewer.recording"))
    , m_frames(m_queue, [this](RecordingFrame&& frame) {
        m_writer->appendFrame(frame);
        // The writer belongs to the queue, so its state is copied into an atomic that other
        // threads can read.
        if (m_writer->hasFailed())
            m_failed = true;
    })
{
}

SessionVideoRecorder::~SessionVideoRecorder()
{
    // The queued consumer and finish refer to the stream and the writer: let them run out before
    // either goes.
    m_frames.finish();
    m_queue.sync([] {});
}

QFuture<std::shared_ptr<SessionVideoRecorder>> SessionVideoRecorder::start(
    QString outputPath, int width, int height, ViewerDiagnosticLog* log)
{
    // Read before the pool takes the job, so that waiting for a thread and opening the encoder do
    // not shift the start time.
    const double startedAt = uptimeSeconds();
    return QtConcurrent::run([startedAt, outputPath = std::move(outputPath), width, height, log](
                                 QPromise<std::shared_ptr<SessionVideoRecorder>>& promise) {
        try {
            promise.addResult(std::shared_ptr<SessionVideoRecorder>(
                new SessionVideoRecorder(startedAt, outputPath, width, height, log)));
        } catch (...) {
            // Handed on as it is (not wrapped in QUnhandledException), so callers catch the
            // recorder's own error type.
            promise.setException(std::current_exception());
        }
    });
}

void SessionVideoRecorder::append(RecordingFrame frame)
{
    if (m_failed.load())
        return;
    m_frames.yield(std::move(frame));
}

QFuture<void> SessionVideoRecorder::finish()
{
    m_frames.finish();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // Queued behind the stream's consumer, so every frame taken before is written first.
    m_queue.async([this, promise] {
        try {
            m_writer->finish();
        } catch (...) {
            promise->setException(std::current_exception());
        }
        // Reached on both paths: the future stays unfinished until this call, even with an
        // exception stored.
        promise->finish();
    });
    return future;
}

} // namespace parlor
