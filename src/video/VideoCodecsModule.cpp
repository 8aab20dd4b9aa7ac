#include "video/FFmpegH264DecodeSession.h"
#include "video/FFmpegLog.h"
#include "video/JpegFrameDecoder.h"
#include "video/RecordingWriter.h"
#include "video/VideoCodecs.h"

// The one symbol the video module exports (see VideoCodecs.h).

namespace
{

std::unique_ptr<parlor::StillImageDecoder> makeStillImageDecoder()
{
    return std::make_unique<parlor::JpegFrameDecoder>();
}

std::unique_ptr<parlor::MovieWriter> makeMovieWriter(
    const QString& outputPath, int width, int height, parlor::ViewerDiagnosticLog& log)
{
    return std::make_unique<parlor::RecordingWriter>(outputPath, width, height, &log);
}

const parlor::VideoCodecs codecs { &parlor::FFmpegH264DecodeSession::create, &makeStillImageDecoder,
    &makeMovieWriter };

} // namespace

extern "C" Q_DECL_EXPORT const parlor::VideoCodecs* parlorvine_video_codecs(parlor::ViewerDiagnosticLog* log)
{
    // The module keeps its own copy of the static libraries it is built from, so the host's log is
    // handed in rather than looked up.
    parlor::routeFFmpegLogTo(log);
    return &codecs;
}
