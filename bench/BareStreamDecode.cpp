// Not a Google Benchmark: the baseline that scripts/bench-streaming runs beside the viewer. It
// decodes the test peer's looped clip (video_loop_file: per access unit a 4-byte big-endian
// length and its Annex-B bytes) in a loop at the stream's rate, as the peer sends it, and
// converts each picture to 32-bit BGRA as the viewer's decoder does (one decode thread, low
// delay, bilinear swscale with the picture's colour matrix and range), and nothing else: no
// network, no decryption, no display. Its CPU is the floor the viewer's is measured against. It
// runs for SECONDS of wall time and prints the frames decoded so far once a second of stream.
//     bare_stream_decode CLIP FPS SECONDS
#include "core/LargeBlocks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace
{

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "bare_stream_decode: %s\n", why);
    std::exit(2);
}

std::vector<std::vector<uint8_t>> readClip(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes(
        (std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> units;
    for (size_t at = 0; at + 4 <= bytes.size();) {
        const size_t length = size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16
            | size_t(bytes[at + 2]) << 8 | size_t(bytes[at + 3]);
        at += 4;
        if (length > bytes.size() - at)
            fail("the clip ends inside an access unit");
        units.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + length));
        at += length;
    }
    if (units.empty())
        fail("the clip holds no access unit");
    return units;
}

class Decoder
{
public:
    Decoder()
    {
        const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_codec.reset(avcodec_alloc_context3(decoder));
        m_codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
        m_codec->thread_count = 1; // as the viewer's software decode session
        if (avcodec_open2(m_codec.get(), decoder, nullptr) < 0)
            fail("libavcodec does not open an H.264 decoder");
    }

    int decode(const std::vector<uint8_t>& unit)
    {
        av_new_packet(m_packet.get(), int(unit.size()));
        std::memcpy(m_packet->data, unit.data(), unit.size());
        avcodec_send_packet(m_codec.get(), m_packet.get());
        av_packet_unref(m_packet.get());
        int pictures = 0;
        while (avcodec_receive_frame(m_codec.get(), m_frame.get()) >= 0) {
            convert(*m_frame);
            av_frame_unref(m_frame.get());
            ++pictures;
        }
        return pictures;
    }

private:
    void convert(const AVFrame& frame)
    {
        SwsContext* previous = m_scaler.release();
        m_scaler.reset(sws_getCachedContext(previous, frame.width, frame.height, AVPixelFormat(frame.format),
            frame.width, frame.height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!m_scaler)
            fail("swscale has no converter for the picture");
        if (m_scaler.get() != previous) {
            int *inverse = nullptr, *table = nullptr;
            int sourceRange = 0, destinationRange = 0, brightness = 0, contrast = 0, saturation = 0;
            sws_getColorspaceDetails(m_scaler.get(), &inverse, &sourceRange, &table, &destinationRange,
                &brightness, &contrast, &saturation);
            const int colorspace
                = frame.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame.colorspace;
            sws_setColorspaceDetails(m_scaler.get(), sws_getCoefficients(colorspace),
                frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0, table, destinationRange, brightness, contrast,
                saturation);
        }
        m_bgra.resize(size_t(frame.width) * size_t(frame.height) * 4);
        uint8_t* planes[4] = { m_bgra.data() };
        int strides[4] = { frame.width * 4 };
        if (sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides)
            != frame.height)
            fail("swscale converted part of a picture");
    }

    std::unique_ptr<AVCodecContext, CodecFree> m_codec;
    std::unique_ptr<AVPacket, PacketFree> m_packet { av_packet_alloc() };
    std::unique_ptr<AVFrame, FrameFree> m_frame { av_frame_alloc() };
    std::unique_ptr<SwsContext, ScalerFree> m_scaler;
    std::vector<uint8_t> m_bgra;
};

} // namespace

int main(int argc, char** argv)
{
    parlor::keepLargeBlocksInTheHeap(); // as the viewer runs
    if (argc != 4)
        fail("usage: bare_stream_decode CLIP FPS SECONDS");
    const auto units = readClip(argv[1]);
    const long fps = std::atol(argv[2]);
    const long seconds = std::atol(argv[3]);
    if (fps <= 0 || seconds <= 0)
        fail("FPS and SECONDS must be positive");
    Decoder decoder;
    timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long long deadlineNs = (next.tv_sec + seconds) * 1'000'000'000LL + next.tv_nsec;
    const long periodNs = 1'000'000'000L / fps;
    long frames = 0, pictures = 0, late = 0;
    for (timespec now = next; now.tv_sec * 1'000'000'000LL + now.tv_nsec < deadlineNs; ++frames) {
        pictures += decoder.decode(units[size_t(frames) % units.size()]);
        if (frames % fps == fps - 1) {
            std::printf("%ld\n", frames + 1); // progress, once a second of stream
            std::fflush(stdout);
        }
        next.tv_nsec += periodNs;
        if (next.tv_nsec >= 1'000'000'000L) {
            next.tv_nsec -= 1'000'000'000L;
            ++next.tv_sec;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec)) {
            ++late; // behind the stream's rate: carry on from now, as the viewer would show late
            next = now;
        } else {
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            now = next;
        }
    }
    std::printf("{\"frames\":%ld,\"pictures\":%ld,\"late\":%ld}\n", frames, pictures, late);
    return pictures == frames ? 0 : 1;
}
