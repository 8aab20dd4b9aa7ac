#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace parlor::test
{

// What libavformat and libavcodec make of a movie file, read back independently of the writer.
struct MovieInfo {
    bool opened = false;
    QString codec;
    int width = 0;
    int height = 0;
    int timeBaseNum = 0;
    int timeBaseDen = 0;
    std::int64_t durationTicks = 0; // the stream's duration in its time base
    QList<std::int64_t> pts; // of each packet, in the stream's time base
    std::int64_t endTicks = 0; // where the last packet ends: its time plus its duration
    // Where the last packet whose data is whole in the file ends: a file cut off mid-packet lists
    // packets it holds only in part or not at all.
    std::int64_t wholeEndTicks = 0;
    QList<bool> keyFrames;
    bool dtsEqualsPts = true;
    int decodedCount = 0; // pictures the decoder gave
    QList<QImage> images; // each packet decoded, in order (BGRA), unless left out
};

MovieInfo readMovie(const QString& path, bool keepImages = true);

// The types of the boxes at the top level of an MPEG-4 file, in order ("ftyp", "moov", ...).
QStringList topLevelBoxes(const QString& path);

} // namespace parlor::test
