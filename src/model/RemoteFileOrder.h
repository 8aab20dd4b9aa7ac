#pragma once

#include "protocol/FileBrowserPayload.h"

#include <QList>

namespace parlor
{

// A remote listing in the order the browser shows it: folders before files, each group by name
// as a file manager orders names (letter case aside, runs of digits by their value: "file2"
// before "file10"). Entries that compare equal keep their order.
QList<RemoteFileEntryPayload> sortedRemoteEntries(QList<RemoteFileEntryPayload> entries);

} // namespace parlor
