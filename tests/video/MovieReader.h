#pragma once

#include <QImage>
#include <QList>
#include <QString>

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
    QList<bool> keyFrames;
    bool dtsEqualsPts = true;
    QList<QImage> images; // each packet decoded, in order (BGRA)
};

MovieInfo readMovie(const QString& path);

} // namespace parlor::test
