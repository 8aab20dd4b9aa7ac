#pragma once

#include "video/DecodedPicture.h"
#include "video/H264DecodeSession.h"
#include "video/RecordingFrame.h"

#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>

namespace parlor
{

class ViewerDiagnosticLog;

// Still-image (JPEG) frames of the video stream, decoded to BGRA. One thread at a time.
class StillImageDecoder
{
public:
    virtual ~StillImageDecoder() = default;
    // A null image when the bytes are not a picture of `size`, the size the frame header announced.
    // `refusal`, when given, is set to a line saying why the bytes were refused before any
    // decoder saw them ("refused=<reason> ..."), and cleared when they were not.
    virtual QImage decode(QByteArrayView jpeg, QSize size, QString* refusal = nullptr) = 0;
};

// An H.264 movie being written; confined to one thread at a time.
class MovieWriter
{
public:
    virtual ~MovieWriter() = default;
    virtual void appendFrame(const RecordingFrame& frame) = 0;
    // Throws SessionVideoRecorderError(cannotFinishWriter) when the file cannot be completed.
    virtual void finish() = 0;
    virtual bool hasFailed() const = 0;
};

// A decoded 8-bit 4:2:0 picture in three planes that someone else owns (the direct path's
// decoder): `owner` keeps the planes valid and unchanged, and is let go once the picture is.
struct PlanarPicture {
    int width = 0;
    int height = 0;
    const uint8_t* data[3] = {};
    int stride[3] = {};
    bool bt709 = false; // else BT.601
    bool fullRange = false;
    std::shared_ptr<void> owner;
};

// Holds planar pictures of one source for the screens, converted when a screen takes them, by
// the same converters as the H.264 decoder's pictures. Any thread.
class PictureHolder
{
public:
    virtual ~PictureHolder() = default;
    // Null when the picture has no size.
    virtual std::shared_ptr<DecodedPicture> hold(PlanarPicture picture) = 0;
};

// The codecs of the video module. libavcodec and libavformat pull in well over a hundred shared
// libraries whose loading the sign-in screen would wait for, so they live in a module of their
// own, opened the first time a picture or a recording needs it (always off the main thread).
struct VideoCodecs {
    std::unique_ptr<H264DecodeSession> (*makeH264Session)(
        const H264SessionConfig& config, H264SessionCallbacks callbacks, int& status);
    std::unique_ptr<StillImageDecoder> (*makeStillImageDecoder)();
    // Throws SessionVideoRecorderError(cannotCreateWriter).
    std::unique_ptr<MovieWriter> (*makeMovieWriter)(
        const QString& outputPath, int width, int height, ViewerDiagnosticLog& log);
    std::unique_ptr<PictureHolder> (*makePictureHolder)();
};

// The module's codecs, loaded on the first call (any thread; later calls return at once). Null
// when the module cannot be loaded; `error` then says why, and the failure is logged once.
const VideoCodecs* videoCodecs(QString* error = nullptr);

// The module's entry point, resolved by name.
inline constexpr char videoCodecsEntryPoint[] = "parlorvine_video_codecs";
using VideoCodecsEntry = const VideoCodecs* (*)(ViewerDiagnosticLog* log);

} // namespace parlor
