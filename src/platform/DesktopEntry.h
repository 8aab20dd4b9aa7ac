#pragma once

#include <QString>

namespace parlor
{

inline constexpr auto desktopEntryFileName = "app.parlorvine.viewer.desktop";

// A desktop entry (freedesktop.org Desktop Entry) that starts `executable` by its absolute path,
// quoted as the Exec key's rules ask, with `iconPath` as its icon.
QString desktopEntryText(const QString& executable, const QString& iconPath);

// Writes the entry of the bundle at `bundleRoot` into `<dataHome>/applications/`, replacing an
// older one (the bundle may have moved). False when it cannot be written.
bool installUserDesktopEntry(const QString& bundleRoot, const QString& dataHome);

} // namespace parlor
