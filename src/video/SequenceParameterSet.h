#pragma once

#include <QByteArrayView>
#include <QSize>
#include <QString>

#include <optional>

namespace parlor
{

// What an H.264 sequence parameter set (ITU-T H.264 7.3.2.1.1) says about the decoder's memory:
// the sampling and depth of its pictures, the coded picture size (whole macroblocks, the frame
// height twice the map units of a field stream, before any cropping), the reference frames, and
// the frames the decoder must reorder and buffer when the VUI's bitstream restriction names them.
struct SequenceParameters {
    int chromaFormat = 1; // chroma_format_idc: 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
    int lumaBitDepth = 8;
    int chromaBitDepth = 8;
    QSize coded;
    int referenceFrames = 0;
    std::optional<int> reorderedFrames; // max_num_reorder_frames
    std::optional<int> decodedFrameBuffering; // max_dec_frame_buffering
};

// The unit comes with its one-byte NAL header; nothing when it is no SPS or does not parse to its
// end.
std::optional<SequenceParameters> parseSequenceParameterSet(QByteArrayView sps);

// The coded size alone; nothing when the SPS does not parse.
std::optional<QSize> sequenceCodedSize(QByteArrayView sps);

// Why a sequence is beyond what the highest level (6.2) lets a decoder hold (ITU-T H.264 A.3.1,
// table A-1): a frame of more than 139,264 macroblocks or more than 1,055 macroblocks on a side,
// or more reference, reordered or buffered frames than 696,320 macroblocks of picture buffer hold
// at its size (16 at most). Empty when it is within them.
QString sequenceBeyondLevelLimits(const SequenceParameters& sequence);

// Why a sequence is in a format the agents do not send and the platform's decoder does not decode:
// anything but 4:2:0 ("chroma-format") at 8 bits ("bit-depth"). The level's limits count
// macroblocks, whatever they hold: 4:4:4 at 10 bits holds four times the bytes of 8-bit 4:2:0 in
// each. Empty when it is 8-bit 4:2:0.
QString sequenceFormatUnsupported(const SequenceParameters& sequence);

// Whether pictures of `coded` size stay within the size a frame header announced, rounded up to
// whole macroblocks (16 columns, and 32 rows: a field pair's), and within `maximumPixels`.
bool codedSizeFitsAnnounced(QSize coded, qint64 announcedWidth, qint64 announcedHeight, qint64 maximumPixels);

} // namespace parlor
