#pragma once

#include <QString>

namespace parlor
{

inline constexpr auto desktopEntryFileName = "app.parlorvine.viewer.desktop";

// The name the desktop knows the program by: its entry's file name without ".desktop", the window's
// application id on Wayland, and the icon's name in the icon theme.
inline constexpr auto desktopEntryName = "app.parlorvine.viewer";

// A desktop entry (freedesktop.org Desktop Entry) that starts `executable` by its absolute path,
// quoted as the Exec key's rules ask, with `icon` (a theme name or an absolute path) as its icon.
QString desktopEntryText(const QString& executable, const QString& icon);

// Writes the entry of the bundle at `bundleRoot` into `<dataHome>/applications/`, replacing an
// older one (the bundle may have moved), and the bundle's theme icons into
// `<dataHome>/icons/hicolor/`. False when it cannot be written.
bool installUserDesktopEntry(const QString& bundleRoot, const QString& dataHome);

} // namespace parlor
