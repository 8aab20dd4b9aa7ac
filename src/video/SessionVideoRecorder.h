#pragma once

#include "core/SerialQueue.h"
#include "video/NewestValueStream.h"
#include "video/RecordingFrame.h"

#include <QFuture>
#include <QString>

#include <atomic>
#include <memory>

namespace parlor
{

class MovieWriter;
class ViewerDiagnosticLog;

// Records what the viewer shows into an H.264 MPEG-4 movie. The owner feeds every shown image
// with `append` on its own thread without ever waiting: the frame stream keeps only the newest
// waiting frame, and the writer encodes on the recorder's own queue. A recorder is used once:
// created, fed, finished, dropped.
class SessionVideoRecorder
{
public:
    // width - (width mod 2), at least 2: the encoder needs even dimensions.
    static int evenDimension(int size) { return std::max(2, size - size % 2); }

    // Builds the writer on the calling thread (opening the encoder takes tens of milliseconds).
    // Throws SessionVideoRecorderError; no recorder exists then.
    SessionVideoRecorder(QString outputPath, int width, int height, ViewerDiagnosticLog* log = nullptr);
    // Waits for the writer's queue. Without `finish` the movie stays unplayable.
    ~SessionVideoRecorder();

    SessionVideoRecorder(const SessionVideoRecorder&) = delete;
    SessionVideoRecorder& operator=(const SessionVideoRecorder&) = delete;

    // The constructor, run off the calling thread; the future holds the recorder or rethrows
    // its SessionVideoRecorderError. `startedAt` is taken at this call.
    static QFuture<std::shared_ptr<SessionVideoRecorder>> start(
        QString outputPath, int width, int height, ViewerDiagnosticLog* log = nullptr);

    const QString& outputPath() const { return m_outputPath; }
    double startedAt() const { return m_startedAt; } // seconds of system uptime
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Any thread; never waits. A frame handed in while another still waits replaces it. Frames
    // after `finish`, or after the writer has failed, are ignored.
    void append(RecordingFrame frame);

    // Ends the frame stream, writes every frame already taken, then finishes the file. The
    // future rethrows SessionVideoRecorderError when the file could not be completed, including
    // a write that failed earlier; what had reached the file then stays at `outputPath` and
    // plays, and a file that holds no picture is removed. Call once.
    QFuture<void> finish();

    // True once a write failed: the recording is lost from there and `finish` will say so.
    bool hasFailed() const { return m_failed.load(); }

private:
    SessionVideoRecorder(
        double startedAt, QString outputPath, int width, int height, ViewerDiagnosticLog* log);

    const double m_startedAt;
    const QString m_outputPath;
    const int m_width;
    const int m_height;
    std::unique_ptr<MovieWriter> m_writer; // used only on m_queue
    std::atomic<bool> m_failed { false };
    SerialQueue m_queue;
    NewestValueStream<RecordingFrame> m_frames;
};

} // namespace parlor
