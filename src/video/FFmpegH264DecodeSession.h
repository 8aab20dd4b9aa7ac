#pragma once

#include "video/FFmpegPointers.h"
#include "video/FrameImageConverter.h"
#include "video/H264DecodeSession.h"

#include <deque>

namespace parlor
{

// The decode session on libavcodec's H.264 decoder. "Automatic" decodes on a VAAPI device when
// one opens and in software otherwise; software-only never touches a device. Decoding runs on the
// caller's thread (the video decoder's one decode thread): a hop to another thread per frame
// would only add latency and hide which frame a failure belongs to. The pictures are handed on
// unconverted: whoever shows one converts it, and one replaced before that costs nothing more.
class FFmpegH264DecodeSession final : public H264DecodeSession
{
public:
    // One decoding thread. Frame threads would hold back a picture each; slice threads are what
    // low-latency decoders use, but in FFmpeg 5.1 damage inside a slice decoded on another
    // thread is concealed without being reported (decode_error_flags stays 0), which would
    // hide exactly the failures that the owner counts, logs, answers with a key-frame request
    // and with its software fallback. Single-threaded 1080p decoding stays far inside a frame's
    // time (see bench/VideoDecodeBench.cpp).
    static constexpr int softwareDecodeThreads = 1;

    static std::unique_ptr<H264DecodeSession> create(
        const H264SessionConfig& config, H264SessionCallbacks callbacks, int& status);

    ~FFmpegH264DecodeSession() override;

    int decode(QByteArray annexB, std::shared_ptr<const H264DecodeContext> context, bool keyFrame) override;

    bool usesHardware() const { return m_hardwareDevice != nullptr; }

private:
    explicit FFmpegH264DecodeSession(H264SessionCallbacks callbacks);

    int open(const H264SessionConfig& config);
    void decodePacket(const std::shared_ptr<const H264DecodeContext>& context);
    std::shared_ptr<const H264DecodeContext> takeContext(int64_t pts);
    static AVPixelFormat chooseFormat(AVCodecContext* codec, const AVPixelFormat* offered);

    H264SessionCallbacks m_callbacks;
    AVBufferRefPtr m_hardwareDevice;
    AVCodecContextPtr m_codec;
    AVFramePtr m_frame;
    AVPacketPtr m_packet; // reused for every sample
    const std::shared_ptr<HeldPictures> m_pictures = HeldPictures::create();
    AVPixelFormat m_wantedFormat = AV_PIX_FMT_NONE; // the hardware format; NONE in software
    int m_announcedWidth = 0; // the frame header's size the session was made for
    int m_announcedHeight = 0;
    int64_t m_nextPts = 0;
    // Samples inside the decoder that have not produced their picture yet, oldest first.
    std::deque<std::pair<int64_t, std::shared_ptr<const H264DecodeContext>>> m_pending;
};

// The factory of sessions the video decoder uses unless told otherwise.
H264SessionFactory ffmpegH264SessionFactory();

} // namespace parlor
