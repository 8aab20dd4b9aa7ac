#include "video/FFmpegH264DecodeSession.h"
#include "video/FFmpegLog.h"
#include "video/FFmpegPointers.h"
#include "video/FrameImageConverter.h"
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

class PlanarPictureHolder final : public parlor::PictureHolder
{
public:
    std::shared_ptr<parlor::DecodedPicture> hold(parlor::PlanarPicture picture) override
    {
        if (picture.width <= 0 || picture.height <= 0)
            return nullptr;
        parlor::AVFramePtr frame(av_frame_alloc());
        if (!frame)
            return nullptr;
        // The frame refers to the owner's planes; its one buffer lets the owner go with it.
        auto* owner = new std::shared_ptr<void>(std::move(picture.owner));
        frame->buf[0] = av_buffer_create(
            nullptr, 0, [](void* opaque, uint8_t*) { delete static_cast<std::shared_ptr<void>*>(opaque); },
            owner, AV_BUFFER_FLAG_READONLY);
        if (!frame->buf[0]) {
            delete owner;
            return nullptr;
        }
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = picture.width;
        frame->height = picture.height;
        for (int plane = 0; plane < 3; ++plane) {
            frame->data[plane] = const_cast<uint8_t*>(picture.data[plane]);
            frame->linesize[plane] = picture.stride[plane];
        }
        frame->colorspace = picture.bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
        frame->color_range = picture.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        return m_pictures->hold(*frame);
    }

private:
    const std::shared_ptr<parlor::HeldPictures> m_pictures = parlor::HeldPictures::create();
};

std::unique_ptr<parlor::PictureHolder> makePictureHolder()
{
    return std::make_unique<PlanarPictureHolder>();
}

const parlor::VideoCodecs codecs { &parlor::FFmpegH264DecodeSession::create, &makeStillImageDecoder,
    &makeMovieWriter, &makePictureHolder };

} // namespace

extern "C" Q_DECL_EXPORT const parlor::VideoCodecs* parlorvine_video_codecs(parlor::ViewerDiagnosticLog* log)
{
    // The module keeps its own copy of the static libraries it is built from, so the host's log is
    // handed in rather than looked up.
    parlor::routeFFmpegLogTo(log);
    return &codecs;
}
