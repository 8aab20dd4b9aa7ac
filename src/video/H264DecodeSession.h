#pragma once

#include "video/DecodedPicture.h"
#include "video/H264DecodeContext.h"

#include <QByteArray>
#include <QImage>

#include <functional>
#include <memory>

namespace parlor
{

// How a decode session is asked for: the parameter sets it decodes with (whole NAL units, header
// byte included), the coded size the frame header announced, and whether hardware is off limits.
struct H264SessionConfig {
    QByteArray sps;
    QByteArray pps;
    int width = 0;
    int height = 0;
    bool softwareOnly = false; // false: "automatic", hardware when the machine has it
};

// Results of a session, called during `decode` on the caller's thread. Every submitted sample ends
// in exactly one of them, or in neither while the decoder still holds it back for reordering.
// `context` is the one given to `decode`; it can be null.
struct H264SessionCallbacks {
    // The decoded picture, not converted: it is converted when the screen takes it.
    struct Picture {
        std::shared_ptr<DecodedPicture> decoded;
        QSize size;
    };
    std::function<void(Picture picture)> onImage;
    std::function<void(int status, std::shared_ptr<const H264DecodeContext> context)> onError;
};

// A live H.264 decompression session: takes one access unit at a time, decodes it on the
// caller's thread (a plain send-packet / receive-frame loop) and reports the decoded picture or the
// failure through its callbacks before `decode` returns.
class H264DecodeSession
{
public:
    // Reported for a sample the decoder took without complaint but that gave no picture (a frame
    // whose references are missing, for instance).
    static constexpr int noPictureStatus = -11; // AVERROR(EAGAIN)
    // Largest picture decoded: H.264's largest frame (level 6.2: 139,264 macroblocks, 8192 x
    // 4352, 136 MiB as BGRA), more than any desktop the agent streams, even several 4K monitors
    // side by side; a bigger one is damage, not a screen. A session is made only for parameter
    // sets whose pictures fit the size the frame header announced, and only pictures that fit it
    // are delivered. Stills are held to the same size.
    static constexpr int maximumPicturePixels = 139264 * 256;
    // Largest access unit taken: twice the 32 MiB a socket message may carry, and far below the
    // int that FFmpeg sizes packets with.
    static constexpr qsizetype maximumSampleBytes = 64 * 1024 * 1024;

    virtual ~H264DecodeSession() = default;

    // Decodes one access unit: Annex-B, with 4-byte start codes, without parameter sets. Returns
    // 0 when the sample was taken (its results have been reported), else a negative status and
    // no callback followed.
    virtual int decode(QByteArray annexB, std::shared_ptr<const H264DecodeContext> context, bool keyFrame)
        = 0;
};

// Makes a session, or returns null and sets `status` to why not; `status` is 0 on success.
using H264SessionFactory = std::function<std::unique_ptr<H264DecodeSession>(
    const H264SessionConfig& config, H264SessionCallbacks callbacks, int& status)>;

} // namespace parlor
