// parseVideoFrame, parseVideoFrameView and rebuildVideoFrame must agree on every input.

#include "FuzzSupport.h"
#include "protocol/ParlorVideoFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace parlor;
    const QByteArrayView bytes = fuzz::bytesOf(data, size);
    const std::optional<ParlorVideoFrame> frame = parseVideoFrame(bytes);
    const std::optional<ParlorVideoFrameView> view = parseVideoFrameView(bytes);
    FUZZ_CHECK(frame.has_value() == view.has_value());
    if (!frame)
        return 0;

    ParlorVideoFrame headerOnly = *frame;
    headerOnly.payload.clear();
    FUZZ_CHECK(view->frame == headerOnly);
    FUZZ_CHECK(view->payload == frame->payload);
    FUZZ_CHECK(view->payload.data() == bytes.data() + frame->header.size());
    FUZZ_CHECK(bytes.startsWith(frame->header));

    // A display size is the header's positive value or the coded one, never a negative header value.
    const qsizetype displayWidthOffset = 28;
    if (frame->header.size() > ParlorVideoFrame::headerLengthV2) {
        const auto headerWidth = std::int32_t(readUInt32LE(displayWidthOffset, frame->header));
        FUZZ_CHECK(frame->displayWidth == (headerWidth > 0 ? headerWidth : frame->width));
    } else {
        FUZZ_CHECK(frame->displayWidth == frame->width && frame->displayHeight == frame->height);
    }

    // The rebuilt frame is the input up to the end of the payload, and parses as the same frame.
    const QByteArray rebuilt = rebuildVideoFrame(*frame, frame->payload);
    FUZZ_CHECK(rebuilt == bytes.first(frame->header.size() + frame->payload.size()));
    FUZZ_CHECK(parseVideoFrame(rebuilt) == frame);
    FUZZ_CHECK(rebuiltVideoFrameHeader(*frame, frame->payload.size()) == frame->header);

    // A different payload length lands in the header and nowhere else.
    const QByteArray shorter = rebuildVideoFrame(*frame, frame->payload.first(frame->payload.size() / 2));
    const std::optional<ParlorVideoFrame> reparsed = parseVideoFrame(shorter);
    FUZZ_CHECK(reparsed.has_value());
    FUZZ_CHECK(videoHeaderText(*reparsed) == videoHeaderText(*frame));
    FUZZ_CHECK(videoHeaderText(*frame).startsWith(QStringLiteral("video|")));
    return 0;
}
