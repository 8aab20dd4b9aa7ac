#pragma once

#include <QString>

#include <functional>

namespace parlor
{

// Shows a file or folder in the user's file manager, selected: asks the session bus's
// org.freedesktop.FileManager1 to show the item; where no file manager answers (none running,
// no session bus), opens the folder that holds it through `openFolder`. Returns at once.
void revealInFileManager(const QString& path, const std::function<void(const QString& folder)>& openFolder);

} // namespace parlor
