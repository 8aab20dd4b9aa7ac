#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace parlor
{

// H.264 NAL unit types the decoder tells apart (ITU-T H.264 table 7-1).
namespace NalType
{
constexpr int nonIdrSlice = 1;
constexpr int idrSlice = 5;
constexpr int sequenceParameterSet = 7;
constexpr int pictureParameterSet = 8;
constexpr int accessUnitDelimiter = 9;
constexpr int fillerData = 12;
} // namespace NalType

// A NAL unit begins with its one-byte header; the type is the low five bits.
inline int nalUnitType(QByteArrayView unit)
{
    return unit.isEmpty() ? -1 : (static_cast<unsigned char>(unit[0]) & 31);
}

struct AnnexBUnits {
    // Views into the split bytes: valid only as long as those bytes are.
    QList<QByteArrayView> units;
    int strippedByteCount = 0; // trailing zero bytes removed from the units
};

// Splits an Annex-B byte stream at its 3- and 4-byte start codes. Bytes before the first start
// code are ignored; trailing zeros of each unit are removed and counted; units left empty (as
// between two adjacent start codes) are left out.
AnnexBUnits splitAnnexB(QByteArrayView payload);

// "type:length:hex" for each unit, joined by ","; hex is the unit's first 16 bytes.
QString summarizeNALUnits(const QList<QByteArrayView>& units);

// The first `count` bytes as upper-case two-digit hex without separators.
QString hexPrefix(QByteArrayView bytes, qsizetype count);

} // namespace parlor
