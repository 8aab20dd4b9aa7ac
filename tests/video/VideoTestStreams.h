#pragma once

// Real H.264 and JPEG material made at test time with libavcodec, and the binary frame header
// wrapped around it, for the video tests and benchmarks.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <cstdint>

namespace parlor::test
{

struct StreamOptions {
    int width = 320;
    int height = 240;
    int frameCount = 10;
    int keyFrameInterval = 10; // an IDR frame (with SPS and PPS before it) every this many frames
    QString x264Params = "aud=1"; // extra x264 settings; aud=1 puts a delimiter in every frame
    bool flatFrames = true; // frame i a flat grey of level flatLevel(i), else a moving pattern
    bool desktopContent = false; // instead: detailed "windows and text" with a part that moves
    int crf = 18;
    int chroma = 420; // 420, 422 or 444: the chroma sampling coded
    int bitDepth = 8; // 8 or 10; the content of 10-bit frames is the 8-bit content, shifted up
};

// The luma level of flat frame i: far enough apart to tell frames apart after lossy coding.
inline int flatLevel(int index)
{
    return 40 + 16 * (index % 10);
}

// Access units in Annex-B form, one per frame, in decoding order (there is no reordering).
QList<QByteArray> encodeH264(const StreamOptions& options);

// A baseline JPEG of a flat colour.
QByteArray encodeJpeg(int width, int height, QRgb colour);

struct FrameHeader {
    std::uint8_t codec = 2; // 1 JPEG, 2 H.264
    std::uint8_t kind = 1;
    bool keyFrame = false;
    std::int32_t sequence = 0;
    std::int32_t width = 320;
    std::int32_t height = 240;
};

// A version 3 binary video frame: 40-byte header, then the payload.
QByteArray wrapFrame(const QByteArray& payload, const FrameHeader& header);

// Wraps a whole stream: sequence numbers from 0, the key-frame flag set on IDR frames.
QList<QByteArray> wrapStream(const QList<QByteArray>& accessUnits, int width, int height);

// Annex-B helpers for building odd payloads by hand.
QList<QByteArray> splitUnits(const QByteArray& accessUnit); // NAL units without start codes
QByteArray joinUnits(const QList<QByteArray>& units); // each after a 4-byte start code
int unitType(const QByteArray& unit);
bool hasIdr(const QByteArray& accessUnit);
QByteArray firstUnitOfType(const QByteArray& accessUnit, int type);
// The access unit with every slice's data past its first `keep` bytes overwritten, so that the
// decoder meets damaged macroblocks.
QByteArray corruptSlices(const QByteArray& accessUnit, int keep = 12);

// The mean grey of a small square at the image's centre (0..255).
int centreGrey(const QImage& image);

} // namespace parlor::test
