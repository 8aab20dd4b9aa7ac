#include "video/FFmpegH264DecodeSession.h"

#include "video/SequenceParameterSet.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

namespace parlor
{

namespace
{

constexpr char startCode[4] = { 0, 0, 0, 1 };
// Samples that stay inside the decoder without a picture (only a reordering stream does that);
// older ones are forgotten rather than kept for a picture that will never come.
constexpr std::size_t maximumPendingContexts = 16;

} // namespace

FFmpegH264DecodeSession::FFmpegH264DecodeSession(H264SessionCallbacks callbacks)
    : m_callbacks(std::move(callbacks))
{
}

FFmpegH264DecodeSession::~FFmpegH264DecodeSession() = default;

std::unique_ptr<H264DecodeSession> FFmpegH264DecodeSession::create(
    const H264SessionConfig& config, H264SessionCallbacks callbacks, int& status)
{
    std::unique_ptr<FFmpegH264DecodeSession> session(new FFmpegH264DecodeSession(std::move(callbacks)));
    status = session->open(config);
    if (status != 0)
        return nullptr;
    return session;
}

int FFmpegH264DecodeSession::open(const H264SessionConfig& config)
{
    if (config.sps.isEmpty() || config.pps.isEmpty())
        return AVERROR(EINVAL);
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!decoder)
        return AVERROR_DECODER_NOT_FOUND;
    m_codec.reset(avcodec_alloc_context3(decoder));
    m_frame.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_codec || !m_frame || !m_packet)
        return AVERROR(ENOMEM);

    m_announcedWidth = config.width;
    m_announcedHeight = config.height;
    AVCodecContext* codec = m_codec.get();
    codec->opaque = this;
    codec->get_format = &FFmpegH264DecodeSession::chooseFormat;
    codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    codec->max_pixels = maximumPicturePixels;

    if (!config.softwareOnly) {
        AVBufferRef* device = nullptr;
        if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) >= 0) {
            m_hardwareDevice.reset(device);
            for (int i = 0;; ++i) {
                const AVCodecHWConfig* hardware = avcodec_get_hw_config(decoder, i);
                if (!hardware)
                    break;
                if ((hardware->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)
                    && hardware->device_type == AV_HWDEVICE_TYPE_VAAPI) {
                    m_wantedFormat = hardware->pix_fmt;
                    break;
                }
            }
            if (m_wantedFormat == AV_PIX_FMT_NONE)
                m_hardwareDevice.reset();
        }
        // No device is not a failure: "automatic" means hardware when the machine has it.
    }
    if (m_hardwareDevice) {
        codec->hw_device_ctx = av_buffer_ref(m_hardwareDevice.get());
        if (!codec->hw_device_ctx)
            return AVERROR(ENOMEM);
    } else {
        codec->thread_count = softwareDecodeThreads;
    }

    const qsizetype extradataSize = 2 * sizeof startCode + config.sps.size() + config.pps.size();
    codec->extradata = static_cast<uint8_t*>(av_mallocz(extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!codec->extradata)
        return AVERROR(ENOMEM);
    uint8_t* out = codec->extradata;
    for (const QByteArray* set : { &config.sps, &config.pps }) {
        std::memcpy(out, startCode, sizeof startCode);
        std::memcpy(out + sizeof startCode, set->constData(), set->size());
        out += sizeof startCode + set->size();
    }
    codec->extradata_size = static_cast<int>(extradataSize);

    // Parameter sets that do not parse fail the session here, as building a format description
    // from them would; while decoding, damaged data is counted rather than fatal.
    codec->err_recognition |= AV_EF_EXPLODE;
    const int status = avcodec_open2(codec, decoder, nullptr);
    codec->err_recognition &= ~AV_EF_EXPLODE;
    return status < 0 ? status : 0;
}

AVPixelFormat FFmpegH264DecodeSession::chooseFormat(AVCodecContext* codec, const AVPixelFormat* offered)
{
    const auto* self = static_cast<const FFmpegH264DecodeSession*>(codec->opaque);
    for (const AVPixelFormat* format = offered; *format != AV_PIX_FMT_NONE; ++format) {
        if (self->m_wantedFormat != AV_PIX_FMT_NONE) {
            if (*format == self->m_wantedFormat)
                return *format;
            continue;
        }
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(*format);
        if (descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL))
            return *format;
    }
    // A hardware session must not drift into software by itself: failing here turns the stream
    // into decode errors, which the owner counts and answers with its own software fallback.
    return AV_PIX_FMT_NONE;
}

int FFmpegH264DecodeSession::decode(
    QByteArray annexB, std::shared_ptr<const H264DecodeContext> context, bool keyFrame)
{
    if (annexB.isEmpty() || annexB.size() > maximumSampleBytes)
        return AVERROR(EINVAL);
    // av_new_packet zeroes AV_INPUT_BUFFER_PADDING_SIZE bytes past the end, which the bitstream
    // reader may touch.
    av_packet_unref(m_packet.get());
    if (av_new_packet(m_packet.get(), static_cast<int>(annexB.size())) < 0)
        return AVERROR(ENOMEM);
    std::memcpy(m_packet->data, annexB.constData(), annexB.size());
    annexB = QByteArray(); // let go of the sample before decoding: it can be megabytes
    if (keyFrame)
        m_packet->flags |= AV_PKT_FLAG_KEY;
    decodePacket(context);
    av_packet_unref(m_packet.get());
    return 0;
}

std::shared_ptr<const H264DecodeContext> FFmpegH264DecodeSession::takeContext(int64_t pts)
{
    std::shared_ptr<const H264DecodeContext> found;
    while (!m_pending.empty() && m_pending.front().first <= pts) {
        if (m_pending.front().first == pts)
            found = std::move(m_pending.front().second);
        m_pending.pop_front();
    }
    return found;
}

void FFmpegH264DecodeSession::decodePacket(const std::shared_ptr<const H264DecodeContext>& context)
{
    AVPacket* packet = m_packet.get();
    const int64_t pts = m_nextPts++;
    packet->pts = pts;
    m_pending.emplace_back(pts, context);
    if (m_pending.size() > maximumPendingContexts)
        m_pending.pop_front();

    const int sent = avcodec_send_packet(m_codec.get(), packet);
    if (sent < 0) {
        takeContext(pts);
        m_callbacks.onError(sent, context);
        return;
    }
    for (;;) {
        const int received = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            break;
        if (received < 0) {
            m_callbacks.onError(received, takeContext(pts));
            return;
        }
        auto frameContext = m_frame->pts == AV_NOPTS_VALUE ? nullptr : takeContext(m_frame->pts);
        if (m_frame->decode_error_flags || (m_frame->flags & AV_FRAME_FLAG_CORRUPT)) {
            // Concealed or damaged: the platform decoders report such a picture as bad data.
            av_frame_unref(m_frame.get());
            m_callbacks.onError(AVERROR_INVALIDDATA, frameContext);
            continue;
        }
        const QSize size(m_frame->width, m_frame->height);
        if (!codedSizeFitsAnnounced(size, m_announcedWidth, m_announcedHeight, maximumPicturePixels)) {
            // Larger than the frame header said: its conversion is not paid for.
            av_frame_unref(m_frame.get());
            m_callbacks.onError(AVERROR_INVALIDDATA, frameContext);
            continue;
        }
        // The frame's buffers are referenced, not copied; the decoder takes fresh ones from its
        // pool for the next picture.
        std::shared_ptr<DecodedPicture> decoded = m_pictures->hold(*m_frame);
        av_frame_unref(m_frame.get());
        if (decoded)
            m_callbacks.onImage({ std::move(decoded), size });
    }
    // Without reordering every sample gives its picture at once; one that did not is lost.
    if (m_codec->has_b_frames == 0 && !m_pending.empty() && m_pending.back().first == pts) {
        m_pending.pop_back();
        m_callbacks.onError(noPictureStatus, context);
    }
}

H264SessionFactory ffmpegH264SessionFactory()
{
    return [](const H264SessionConfig& config, H264SessionCallbacks callbacks, int& status) {
        return FFmpegH264DecodeSession::create(config, std::move(callbacks), status);
    };
}

} // namespace parlor
