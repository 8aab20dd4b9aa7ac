#pragma once

#include <QString>

namespace parlor
{

// Every length limit the user meets (the chat line, the error report's memo, the account
// password) counts characters as a reader perceives them: one emoji made of several code points
// joined together, a letter with its combining marks, a flag, each counts once and is never cut
// apart. A lone surrogate counts once on its own.

// How many such characters `text` holds.
qsizetype graphemeCount(const QString& text);

// The first `count` such characters of `text` (all of it when it holds no more).
QString leftWhole(const QString& text, qsizetype count);

} // namespace parlor
