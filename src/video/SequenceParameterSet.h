#pragma once

#include <QByteArrayView>
#include <QSize>

#include <optional>

namespace parlor
{

// The coded picture size of an H.264 sequence parameter set (ITU-T H.264 7.3.2.1.1): whole
// macroblocks, the frame height twice the map units of a field stream, before any cropping. The
// unit comes with its one-byte NAL header; nothing when it is no SPS or does not parse that far.
std::optional<QSize> sequenceCodedSize(QByteArrayView sps);

// Whether pictures of `coded` size stay within the size a frame header announced, rounded up to
// whole macroblocks (16 columns, and 32 rows: a field pair's), and within `maximumPixels`.
bool codedSizeFitsAnnounced(QSize coded, qint64 announcedWidth, qint64 announcedHeight, qint64 maximumPixels);

} // namespace parlor
