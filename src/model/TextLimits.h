#pragma once

#include <QString>

namespace parlor
{

// The first `count` UTF-16 units of `text`, without splitting a surrogate pair.
inline QString leftWhole(const QString& text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    if (count > 0 && text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

} // namespace parlor
