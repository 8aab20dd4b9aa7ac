#include "video/RecordingWriter.h"

#include "diagnostics/ViewerDiagnosticLog.h"
#include "video/SessionVideoRecorderError.h"
#include "video/SwscaleImage.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace parlor
{

namespace
{

[[noreturn]] void throwCannotCreate(const QString& step, int status)
{
    throw SessionVideoRecorderError(SessionVideoRecorderError::Code::cannotCreateWriter,
        step + QStringLiteral(": ") + ffmpegErrorText(status));
}

// The name of the ordinary movie being made from the recording at `path`, beside it and hidden.
QString regularCopyPath(const QString& path)
{
    const QFileInfo file(path);
    return file.dir().filePath(QStringLiteral(".") + file.fileName() + QStringLiteral(".saving"));
}

// Copies every packet of the fragmented movie at `from` into an ordinary MPEG-4 file at `to` (the
// index after the media, as before); the pictures are not coded again. `lastDuration` is the last
// picture's, in ticks. Returns why it failed.
QString writeRegularCopy(const QByteArray& from, const QByteArray& to, std::int64_t lastDuration)
{
    AVFormatContext* opened = nullptr;
    int status = avformat_open_input(&opened, from.constData(), nullptr, nullptr);
    if (status < 0)
        return QStringLiteral("open recording: ") + ffmpegErrorText(status);
    const AVInputFormatContextPtr input(opened);
    if (input->nb_streams != 1 || input->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        return QStringLiteral("open recording: not one video track");
    const AVStream* source = input->streams[0];

    AVFormatContext* made = nullptr;
    status = avformat_alloc_output_context2(&made, nullptr, "mp4", to.constData());
    if (status < 0 || !made)
        return QStringLiteral("muxer: ") + ffmpegErrorText(status < 0 ? status : AVERROR_MUXER_NOT_FOUND);
    const AVOutputFormatContextPtr output(made);
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream)
        return QStringLiteral("stream: ") + ffmpegErrorText(AVERROR(ENOMEM));
    status = avcodec_parameters_copy(stream->codecpar, source->codecpar);
    if (status < 0)
        return QStringLiteral("stream: ") + ffmpegErrorText(status);
    stream->codecpar->codec_tag = 0;
    stream->time_base = source->time_base;
    status = avio_open(&output->pb, to.constData(), AVIO_FLAG_WRITE);
    if (status < 0)
        return QStringLiteral("open copy: ") + ffmpegErrorText(status);
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "video_track_timescale", RecordingWriter::timescale, 0);
    status = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    if (status < 0)
        return QStringLiteral("header: ") + ffmpegErrorText(status);

    // The demuxer does not give a fragment's sample durations back, so each packet lasts until
    // the next one begins, and the last as long as the writer made it.
    const AVPacketPtr packet(av_packet_alloc());
    const AVPacketPtr held(av_packet_alloc());
    if (!packet || !held)
        return QStringLiteral("copy: ") + ffmpegErrorText(AVERROR(ENOMEM));
    bool holding = false;
    const auto writeHeld = [&](std::int64_t duration) {
        held->duration = duration;
        return av_interleaved_write_frame(output.get(), held.get());
    };
    while ((status = av_read_frame(input.get(), packet.get())) >= 0) {
        packet->stream_index = 0;
        packet->pos = -1;
        av_packet_rescale_ts(packet.get(), source->time_base, stream->time_base);
        if (holding && (status = writeHeld(std::max<std::int64_t>(packet->dts - held->dts, 1))) < 0)
            return QStringLiteral("copy: ") + ffmpegErrorText(status);
        av_packet_move_ref(held.get(), packet.get());
        holding = true;
    }
    if (status != AVERROR_EOF)
        return QStringLiteral("read recording: ") + ffmpegErrorText(status);
    if (holding && (status = writeHeld(lastDuration)) < 0)
        return QStringLiteral("copy: ") + ffmpegErrorText(status);
    status = av_write_trailer(output.get());
    if (status < 0)
        return QStringLiteral("index: ") + ffmpegErrorText(status);
    status = avio_closep(&output->pb);
    if (status < 0)
        return QStringLiteral("close copy: ") + ffmpegErrorText(status);
    return {};
}

void removeAbandonedCopies(const QString& folder)
{
    // What a save cut short by the end of the process left; the recording itself is beside it.
    // One still written to is another viewer's save in progress.
    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-RecordingWriter::abandonedCopySeconds);
    const QFileInfoList leftovers = QDir(folder).entryInfoList(
        { QStringLiteral(".*.mp4.saving") }, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& leftover : leftovers) {
        if (leftover.lastModified().toUTC() < stale)
            QFile::remove(leftover.filePath());
    }
}

} // namespace

std::int64_t RecordingWriter::averageBitRate(int width, int height)
{
    return std::clamp(std::int64_t(width) * height * 4, minimumBitRate, maximumBitRate);
}

RecordingWriter::RecordingWriter(const QString& outputPath, int width, int height, ViewerDiagnosticLog* log)
    : m_path(outputPath)
    , m_width(width)
    , m_height(height)
    , m_log(log ? log : &ViewerDiagnosticLog::shared())
{
    const QByteArray path = QFile::encodeName(outputPath);
    if (width < 2 || height < 2 || width % 2 || height % 2)
        throwCannotCreate(QStringLiteral("size"), AVERROR(EINVAL));

    AVFormatContext* format = nullptr;
    int status = avformat_alloc_output_context2(&format, nullptr, "mp4", path.constData());
    if (status < 0 || !format)
        throwCannotCreate(QStringLiteral("muxer"), status < 0 ? status : AVERROR_MUXER_NOT_FOUND);
    m_format.reset(format);

    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        throwCannotCreate(QStringLiteral("encoder"), AVERROR_ENCODER_NOT_FOUND);
    m_encoder.reset(avcodec_alloc_context3(codec));
    m_frame.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_encoder || !m_frame || !m_packet)
        throwCannotCreate(QStringLiteral("encoder"), AVERROR(ENOMEM));

    AVCodecContext* encoder = m_encoder.get();
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational { 1, timescale };
    encoder->framerate = AVRational { expectedFrameRate, 1 };
    encoder->bit_rate = averageBitRate(width, height);
    encoder->gop_size = maximumKeyFrameInterval;
    encoder->max_b_frames = 0; // no reordering: every frame leaves the encoder as it goes in
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The frames come in real time; a look-ahead would only hold them back.
    // ultrafast on two threads: about 0.3 CPU seconds per second of 1080p30 desktop video with
    // the conversion included (bench/VideoRecordBench.cpp), against 0.6 at veryfast; at the
    // recording's bitrate a screen still looks right. The viewer decodes and draws meanwhile.
    av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
    av_opt_set(encoder->priv_data, "tune", "zerolatency", 0);
    encoder->thread_count = encoderThreads;
    status = avcodec_open2(encoder, codec, nullptr);
    if (status < 0)
        throwCannotCreate(QStringLiteral("encoder"), status);

    m_stream = avformat_new_stream(m_format.get(), nullptr);
    if (!m_stream)
        throwCannotCreate(QStringLiteral("stream"), AVERROR(ENOMEM));
    m_stream->time_base = encoder->time_base;
    status = avcodec_parameters_from_context(m_stream->codecpar, encoder);
    if (status < 0)
        throwCannotCreate(QStringLiteral("stream"), status);

    status = avio_open(&m_format->pb, path.constData(), AVIO_FLAG_WRITE);
    if (status < 0)
        throwCannotCreate(QStringLiteral("open"), status);
    // Written as a fragmented movie, each fragment handed to the system as it is cut: a recording
    // whose process dies (a crash, the display server taken away at logout) stays playable up to
    // its last second. `finish` makes an ordinary movie of it. The index goes out with the first
    // fragment, once it knows when the first picture is shown.
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "video_track_timescale", timescale, 0);
    av_dict_set(&options, "movflags", "delay_moov+default_base_moof", 0);
    av_dict_set_int(&options, "frag_duration", fragmentMicroseconds, 0);
    m_format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    status = avformat_write_header(m_format.get(), &options);
    av_dict_free(&options);
    if (status < 0)
        throwCannotCreate(QStringLiteral("header"), status);
    m_headerBytes = avio_tell(m_format->pb);

    m_frame->format = AV_PIX_FMT_YUV420P;
    m_frame->width = width;
    m_frame->height = height;
    status = av_frame_get_buffer(m_frame.get(), 0);
    if (status < 0)
        throwCannotCreate(QStringLiteral("frame"), status);
    removeAbandonedCopies(QFileInfo(outputPath).absolutePath());
}

RecordingWriter::~RecordingWriter() = default;

void RecordingWriter::fail(const QString& step, int status)
{
    if (hasFailed())
        return;
    m_failure = step + QStringLiteral(": ") + ffmpegErrorText(status);
    m_log->log(QStringLiteral("RECORDING"), QStringLiteral("append_failed error=") + m_failure);
}

bool RecordingWriter::fillFrame(const QImage& source)
{
    // Format_ARGB32 and its two relatives are B, G, R, A in memory on this little-endian machine.
    QImage image = source;
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32
        && image.format() != QImage::Format_ARGB32_Premultiplied) {
        image.convertTo(QImage::Format_ARGB32);
    }
    if (image.isNull() || av_frame_make_writable(m_frame.get()) < 0)
        return false;
    // swscale reads rows in vector-sized blocks: past the end of the last row unless rows are
    // padded to its alignment, as the decoder's images are. Other images are copied into one.
    if (image.bytesPerLine() % SwscaleImageLayout::strideAlignment != 0) {
        if (m_paddedInput.size() != image.size() || m_paddedInput.format() != image.format()
            || !m_paddedInput.isDetached())
            m_paddedInput = allocateSwscaleImage(image.width(), image.height(), image.format());
        if (m_paddedInput.isNull())
            return false;
        for (int row = 0; row < image.height(); ++row)
            std::memcpy(m_paddedInput.scanLine(row), image.constScanLine(row), size_t(image.width()) * 4);
        image = m_paddedInput;
    }
    SwsContext* scaler = sws_getCachedContext(m_scaler.release(), image.width(), image.height(),
        AV_PIX_FMT_BGRA, m_width, m_height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    m_scaler.reset(scaler);
    if (!scaler)
        return false;
    const uint8_t* sourcePlanes[4] = { image.constBits(), nullptr, nullptr, nullptr };
    const int sourceStrides[4] = { static_cast<int>(image.bytesPerLine()), 0, 0, 0 };
    return sws_scale(scaler, sourcePlanes, sourceStrides, 0, image.height(), m_frame->data, m_frame->linesize)
        == m_height;
}

int RecordingWriter::drainEncoder()
{
    for (;;) {
        int status = avcodec_receive_packet(m_encoder.get(), m_packet.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return 0;
        if (status < 0)
            return status;
        m_packet->stream_index = m_stream->index;
        if (m_packet->duration <= 0)
            m_packet->duration = timescale / expectedFrameRate; // the last frame's, until a next one says
        av_packet_rescale_ts(m_packet.get(), m_encoder->time_base, m_stream->time_base);
        status = av_interleaved_write_frame(m_format.get(), m_packet.get());
        if (status < 0)
            return status;
        // Each packet is handed to the system as it is written, and a write the system refused
        // fails it: the file has grown by whole fragments alone.
        if (avio_tell(m_format->pb) > m_headerBytes)
            m_holdsPictures = true;
    }
}

void RecordingWriter::appendFrame(const RecordingFrame& frame)
{
    const double ticks = std::round(frame.seconds * timescale);
    if (m_finished || hasFailed() || frame.image.isNull() || !std::isfinite(ticks)
        || ticks <= double(m_lastTick) || ticks > double(INT64_MAX / 2)) {
        ++m_droppedFrameCount;
        return;
    }
    if (!fillFrame(frame.image)) {
        ++m_droppedFrameCount;
        return;
    }
    m_frame->pts = static_cast<std::int64_t>(ticks);
    int status = avcodec_send_frame(m_encoder.get(), m_frame.get());
    if (status < 0) {
        fail(QStringLiteral("encode"), status);
        return;
    }
    m_lastTick = m_frame->pts;
    ++m_writtenFrameCount;
    status = drainEncoder();
    if (status < 0)
        fail(QStringLiteral("write"), status);
}

void RecordingWriter::finish()
{
    if (m_finished)
        throw SessionVideoRecorderError(
            SessionVideoRecorderError::Code::cannotFinishWriter, QStringLiteral("already finished"));
    m_finished = true;
    if (!hasFailed()) {
        int status = avcodec_send_frame(m_encoder.get(), nullptr);
        if (status >= 0)
            status = drainEncoder();
        if (status < 0)
            fail(QStringLiteral("flush"), status);
    }
    // Even after a failed write the index of what did reach the file is worth a try.
    int status = av_write_trailer(m_format.get());
    if (status < 0)
        fail(QStringLiteral("trailer"), status);
    status = avio_closep(&m_format->pb);
    if (status < 0)
        fail(QStringLiteral("close"), status);
    if (hasFailed()) {
        // The whole fragments written before the failure play and stay; a file that holds none
        // is nothing anyone can play.
        if (!m_holdsPictures && QFile::remove(m_path))
            m_log->log(QStringLiteral("RECORDING"), QStringLiteral("removed_without_pictures"));
        throw SessionVideoRecorderError(SessionVideoRecorderError::Code::cannotFinishWriter, m_failure);
    }
    makeRegular();
}

void RecordingWriter::makeRegular()
{
    // The fragmented file is complete and plays; the ordinary one replaces it only once it is
    // whole, so a failure here (a full disk, the process ending) still leaves the recording.
    const QString copy = regularCopyPath(m_path);
    QString failure
        = writeRegularCopy(QFile::encodeName(m_path), QFile::encodeName(copy), timescale / expectedFrameRate);
    if (failure.isEmpty()) {
        if (std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(m_path).constData()) == 0)
            return;
        failure = QStringLiteral("rename: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    QFile::remove(copy);
    m_log->log(QStringLiteral("RECORDING"), QStringLiteral("kept_fragmented error=") + failure);
}

} // namespace parlor
