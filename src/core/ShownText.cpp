#include "core/ShownText.h"

#include "core/CharacterBoundaries.h"

#include <algorithm>

namespace parlor
{

namespace
{

// UTF-16 units of the code point at `at`: two for a surrogate pair, one otherwise (a lone
// surrogate included).
qsizetype codePointUnits(QStringView text, qsizetype at)
{
    return text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate() ? 2 : 1;
}

} // namespace

QString boundedDisplayText(const QString& text, qsizetype maximumCharacters)
{
    if (maximumCharacters <= 0)
        return QString();
    // So short that no bound can bite.
    if (text.size() <= std::min(maximumCharacters, maximumCodePointsPerCharacter))
        return text;
    const qsizetype budget = maximumCharacters * codePointsPerAllowedCharacter;
    // Only the first `budget` code points can be kept; one more shows where the last kept
    // character ends. What lies past them is never looked at, however long.
    qsizetype prefixEnd = 0;
    for (qsizetype points = 0; prefixEnd < text.size() && points <= budget; ++points)
        prefixEnd += codePointUnits(text, prefixEnd);
    const QString prefix = text.left(prefixEnd);

    QString shown;
    shown.reserve(prefix.size());
    CharacterBoundaries boundaries(prefix);
    qsizetype characters = 0;
    qsizetype kept = 0;
    qsizetype start = 0;
    for (qsizetype next = boundaries.next(); next != -1 && characters < maximumCharacters;
         next = boundaries.next()) {
        qsizetype end = start;
        qsizetype points = 0;
        for (; end < next && points < maximumCodePointsPerCharacter; ++points)
            end += codePointUnits(prefix, end);
        if (kept + points > budget)
            break;
        shown += QStringView(prefix).sliced(start, end - start);
        kept += points;
        ++characters;
        start = next;
    }
    return shown;
}

} // namespace parlor
