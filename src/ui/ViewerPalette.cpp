/*
 * Derives translucent colours by scaling alpha; the clamp keeps a factor above 1 from raising it.
 */
#include "ui/ViewerPalette.h"

#include <algorithm>

namespace parlor
{

QColor ViewerPalette::withOpacity(const QColor& color, double opacity)
{
    QColor translucent = color;
    translucent.setAlphaF(float(color.alphaF() * std::clamp(opacity, 0.0, 1.0)));
    return translucent;
}

} // namespace parlor
