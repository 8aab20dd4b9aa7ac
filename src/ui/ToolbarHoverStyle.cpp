/*
 * Derives a toolbar button's colours from its selection and pointer state. The setters store an
 * input and emit `changed`, on which QML reads the outputs again; nothing derived is stored. The
 * colour getters first ask `selectedLook()`, and an invalid colour from it leads to the plain
 * look.
 */
#include "ui/ToolbarHoverStyle.h"

#include "ui/ViewerPalette.h"

namespace parlor
{

void ToolbarHoverStyle::setSelectedColor(const QColor& color)
{
    if (color == m_selectedColor)
        return;
    m_selectedColor = color;
    emit changed();
}

void ToolbarHoverStyle::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    emit changed();
}

void ToolbarHoverStyle::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit changed();
}

void ToolbarHoverStyle::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    emit changed();
}

QColor ToolbarHoverStyle::selectedLook() const
{
    // A colour of its own gives the button the selected look even while `m_selected` is false.
    if (m_selectedColor.isValid())
        return m_selectedColor;
    if (m_selected)
        return ViewerPalette::accent();
    return QColor();
}

QColor ToolbarHoverStyle::fill() const
{
    // Under the pointer a selected button keeps its colour at opacity 0.82; a disabled one is
    // never active.
    if (const QColor look = selectedLook(); look.isValid())
        return isActive() ? ViewerPalette::withOpacity(look, activeSelectedOpacity) : look;
    return isActive() ? ViewerPalette::accentTint() : ViewerPalette::background();
}

QColor ToolbarHoverStyle::border() const
{
    if (const QColor look = selectedLook(); look.isValid())
        return look;
    return isActive() ? ViewerPalette::withOpacity(ViewerPalette::accent(), 0.7) : ViewerPalette::border();
}

QColor ToolbarHoverStyle::foreground() const
{
    return selectedLook().isValid() ? ViewerPalette::white() : ViewerPalette::text();
}

} // namespace parlor
