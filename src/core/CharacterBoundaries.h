#pragma once

#include <QString>
#include <QTextBoundaryFinder>

namespace parlor
{

// The ends of the characters of a text as a reader sees them (grapheme clusters), front to back.
// Qt's own finder, wherever a run of the text holds Thai, marks every UTF-16 unit of that run as
// a boundary, the middle of a surrogate pair included ("ญ😀" gives 1, 2, 3). A boundary here
// never falls between the two halves of a pair: such a mark is passed over, and the pair stays
// in one character with what follows.
class CharacterBoundaries
{
public:
    explicit CharacterBoundaries(const QString& text);

    // The end of the next character, or -1 past the last.
    qsizetype next();

private:
    QTextBoundaryFinder finder_;
};

} // namespace parlor
