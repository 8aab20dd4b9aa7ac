/*
 * Cuts an H.264 byte stream into NAL units and renders units as text. Splitting takes two passes:
 * one records the start codes, the next takes the bytes between neighbours as views, without
 * copying.
 */
#include "video/AnnexB.h"

#include <QStringList>

namespace parlor
{

namespace
{

struct StartCode {
    qsizetype position;
    qsizetype length;
};

} // namespace

AnnexBUnits splitAnnexB(QByteArrayView payload)
{
    AnnexBUnits result;
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
    const qsizetype n = payload.size();

    QList<StartCode> startCodes;
    qsizetype i = 0;
    while (i + 3 <= n) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            startCodes.append({ i, 3 });
            i += 3;
        } else if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && i + 3 < n
            && bytes[i + 3] == 1) {
            startCodes.append({ i, 4 });
            i += 4;
        } else {
            ++i;
        }
    }

    for (qsizetype k = 0; k < startCodes.size(); ++k) {
        const qsizetype begin = startCodes[k].position + startCodes[k].length;
        qsizetype end = k + 1 < startCodes.size() ? startCodes[k + 1].position : n;
        // Zeros ahead of a start code land at the previous unit's tail. In 00 00 01 65 88 00 00 00
        // 00 01 the codes sit at 0 and 6, so the first unit spans 3 to 6 and loses one zero,
        // leaving 65 88.
        while (end > begin && bytes[end - 1] == 0) {
            --end;
            ++result.strippedByteCount;
        }
        if (end > begin)
            result.units.append(payload.sliced(begin, end - begin));
    }
    return result;
}

QString summarizeNALUnits(const QList<QByteArrayView>& units)
{
    QStringList parts;
    parts.reserve(units.size());
    for (const QByteArrayView unit : units)
        parts.append(
            QStringLiteral("%1:%2:%3").arg(nalUnitType(unit)).arg(unit.size()).arg(hexPrefix(unit, 16)));
    return parts.join(u',');
}

QString hexPrefix(QByteArrayView bytes, qsizetype count)
{
    // The view's first() must not be asked for more bytes than it holds, so shorter input is shown
    // whole.
    return QString::fromLatin1(bytes.first(std::min(count, bytes.size())).toByteArray().toHex().toUpper());
}

} // namespace parlor
