#include "model/TextLimits.h"

#include "core/CharacterBoundaries.h"

namespace parlor
{

qsizetype graphemeCount(const QString& text)
{
    CharacterBoundaries boundaries(text);
    qsizetype count = 0;
    while (boundaries.next() != -1)
        ++count;
    return count;
}

QString leftWhole(const QString& text, qsizetype count)
{
    // A character is at least one unit: a text no longer than the allowance needs no cut.
    if (text.size() <= count)
        return text;
    if (count <= 0)
        return QString();
    CharacterBoundaries boundaries(text);
    qsizetype end = 0;
    for (qsizetype characters = 0; characters < count; ++characters) {
        const qsizetype next = boundaries.next();
        if (next == -1)
            return text;
        end = next;
    }
    return text.left(end);
}

} // namespace parlor
