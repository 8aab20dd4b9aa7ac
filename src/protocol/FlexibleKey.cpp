/*
 * Derives the second spelling under which a lenient field is looked up.
 */
#include "protocol/FlexibleKey.h"

namespace parlor
{

QString FlexibleKey::alternative() const
{
    if (stringValue.isEmpty()) {
        return stringValue;
    }
    // A character outside the BMP takes two UTF-16 units, which must be upper-cased together.
    const bool pair
        = stringValue.size() > 1 && stringValue.at(0).isHighSurrogate() && stringValue.at(1).isLowSurrogate();
    const qsizetype firstLength = pair ? 2 : 1;
    return stringValue.first(firstLength).toUpper() + stringValue.sliced(firstLength);
}

} // namespace parlor
