#pragma once

#include <QString>

namespace parlor
{

// A text already shown (the status line) in the language chosen now: the text of the key whose
// Korean or English text it is (tables searched in that order), else the text unchanged. Empty
// text stays empty. Reads the tables on every call; it runs when the language changes.
QString relocalizedText(const QString& text);

} // namespace parlor
