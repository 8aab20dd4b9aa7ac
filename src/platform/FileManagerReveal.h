#pragma once

#include <QString>

#include <functional>

namespace parlor
{

// Shows a file or folder in the user's file manager, selected: asks the session bus's
// org.freedesktop.FileManager1 to show the item; where no file manager answers (none running,
// no session bus), opens the folder that holds it through `openFolder`. Returns at once.
void revealInFileManager(const QString& path, const std::function<void(const QString& folder)>& openFolder);

// Opens `folder` with the desktop's default handler for folders (xdg-open, else gio) and calls `finished`
// once on the calling thread, with false when nothing could open it: no launcher, or a launcher that ended
// with a failure (xdg-open exits non-zero when no program takes folders). Returns at once.
void openFolderWithDefaultHandler(const QString& folder, const std::function<void(bool opened)>& finished);

} // namespace parlor
