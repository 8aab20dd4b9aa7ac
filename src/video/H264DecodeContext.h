#pragma once

#include <QString>

#include <cstdint>

namespace parlor
{

// What the decoder remembers of one submitted sample, handed back with its decode result so that
// a failure can be logged with the frame it belongs to.
struct H264DecodeContext {
    std::int32_t sequence = 0;
    bool keyFrame = false;
    qsizetype payloadBytes = 0;
    QString nalSummary;

    QString text() const
    {
        return QStringLiteral("seq=%1 key=%2 payloadBytes=%3 nals=%4")
            .arg(sequence)
            .arg(keyFrame ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(payloadBytes)
            .arg(nalSummary);
    }
};

} // namespace parlor
