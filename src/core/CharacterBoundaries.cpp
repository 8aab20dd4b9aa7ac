/*
 * Steps Qt's grapheme finder forward, passing over marks that would split a surrogate pair.
 */
#include "core/CharacterBoundaries.h"

namespace parlor
{

CharacterBoundaries::CharacterBoundaries(const QString& text)
    : finder_(QTextBoundaryFinder::Grapheme, text)
{
}

qsizetype CharacterBoundaries::next()
{
    const QString& text = finder_.string();
    for (;;) {
        const qsizetype at = finder_.toNextBoundary();
        // Handles -1 and the text's end first, so both at() calls below stay in range.
        if (at <= 0 || at >= text.size())
            return at;
        if (!(text.at(at - 1).isHighSurrogate() && text.at(at).isLowSurrogate()))
            return at;
    }
}

} // namespace parlor
