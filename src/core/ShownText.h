#pragma once

#include <QString>

namespace parlor
{

// Text the far side sent, as the screen may show it. Counting characters alone does not bound
// what laying a text out costs: a letter under hundreds of thousands of combining marks is one
// character, and a text engine takes seconds over it at every layout. So a shown text keeps
//  - at most `maximumCharacters` characters,
//  - at most four code points per allowed character in all (`maximumCharacters` * 4),
//  - of each character at most its first 32 code points (marks past those are dropped; the
//    longest emoji sequences and stacked scripts need fewer than 16).
// A character that no longer fits goes whole; the text is otherwise unchanged.
inline constexpr qsizetype maximumCodePointsPerCharacter = 32;
inline constexpr qsizetype codePointsPerAllowedCharacter = 4;
QString boundedDisplayText(const QString& text, qsizetype maximumCharacters);

// A name the far side or the service gives a computer or a person (the remote computer, the
// controller beside the pointer, the caller, the other signed-in device), shown on one line.
inline constexpr qsizetype maximumOneLineNameCharacters = 128;

// The service's own sentence where the program's words would stand (the status line, a sign-in
// or account answer).
inline constexpr qsizetype maximumServiceSentenceCharacters = 512;

} // namespace parlor
