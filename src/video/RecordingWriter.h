#pragma once

#include "video/FFmpegPointers.h"
#include "video/RecordingFrame.h"
#include "video/VideoCodecs.h"

#include <QImage>
#include <QString>
#include <QtGlobal>

#include <cstdint>

namespace parlor
{

class ViewerDiagnosticLog;

// An H.264 movie in an MPEG-4 file: libx264 through libavcodec, muxed by libavformat. Confined to
// one thread at a time (the recorder's queue); appending and finishing never overlap.
class RecordingWriter final : public MovieWriter
{
public:
    static constexpr int timescale = 600; // ticks per second of presentation times
    static constexpr int expectedFrameRate = 30;
    static constexpr int maximumKeyFrameInterval = 60;
    static constexpr std::int64_t minimumBitRate = 2'000'000;
    static constexpr std::int64_t maximumBitRate = 12'000'000;
    static constexpr int encoderThreads = 2;
    // How much of the recording the end of the process may take with it.
    static constexpr std::int64_t fragmentMicroseconds = 1'000'000;
    // A half-made ordinary copy not written to for this long was left by an ended process; a new
    // recording in its folder deletes it.
    static constexpr qint64 abandonedCopySeconds = 600;

    // width x height x 4 bits per second, clamped to 2 to 12 Mbit/s.
    static std::int64_t averageBitRate(int width, int height);

    // Opens the file and the encoder and writes the header; width and height must be even.
    // Throws SessionVideoRecorderError(cannotCreateWriter) with FFmpeg's reason.
    RecordingWriter(const QString& outputPath, int width, int height, ViewerDiagnosticLog* log = nullptr);
    ~RecordingWriter() override;

    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Scales the image to fill the whole frame and encodes it at its time, quantised to the
    // 1/600 s tick. A frame whose tick is not after the last written one is dropped (the muxer
    // would refuse it and every frame after it). After a failed write nothing more is encoded.
    void appendFrame(const RecordingFrame& frame) override;

    // Drains the encoder, closes the fragmented file and replaces it with an ordinary movie of
    // the same frames (kept fragmented, and playable, when that copy cannot be made). Throws
    // SessionVideoRecorderError(cannotFinishWriter) when the drain or the close fails, or an
    // earlier write did; the fragments written before that stay in the file, and a file that
    // holds none is removed.
    void finish() override;

    bool hasFailed() const override { return !m_failure.isEmpty(); }
    int writtenFrameCount() const { return m_writtenFrameCount; }
    int droppedFrameCount() const { return m_droppedFrameCount; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    bool fillFrame(const QImage& image);
    int drainEncoder();
    void fail(const QString& step, int status);
    void makeRegular();

    QString m_path;
    int m_width;
    int m_height;
    ViewerDiagnosticLog* m_log;
    AVOutputFormatContextPtr m_format;
    AVStream* m_stream = nullptr; // owned by m_format
    AVCodecContextPtr m_encoder;
    AVFramePtr m_frame;
    AVPacketPtr m_packet;
    SwsContextPtr m_scaler;
    QImage m_paddedInput; // reused copy of input images whose rows swscale would read past
    std::int64_t m_lastTick = -1;
    int m_writtenFrameCount = 0;
    int m_droppedFrameCount = 0;
    bool m_finished = false;
    QString m_failure; // the first failed write, in words
    std::int64_t m_headerBytes = 0;
    bool m_holdsPictures = false; // a whole fragment reached the file
};

} // namespace parlor
