#include "ui/AsciiOnly.h"

#include <algorithm>

namespace parlor
{

QByteArray asciiOnly(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray kept;
    kept.reserve(utf8.size());
    for (char byte : utf8) {
        if (static_cast<unsigned char>(byte) < 0x80)
            kept.append(byte);
    }
    return kept;
}

QValidator::State AsciiOnlyValidator::validate(QString& input, int& position) const
{
    // Count what survives before the cursor, so the cursor stays behind the last kept character.
    const QByteArray keptBefore = asciiOnly(input.left(std::clamp<qsizetype>(position, 0, input.size())));
    const QString kept = QString::fromLatin1(asciiOnly(input));
    if (kept != input) {
        input = kept;
        position = int(keptBefore.size());
    }
    return Acceptable;
}

void AsciiOnlyValidator::fixup(QString& input) const
{
    input = QString::fromLatin1(asciiOnly(input));
}

} // namespace parlor
