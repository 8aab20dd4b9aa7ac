#pragma once

#include <QList>
#include <QUrl>

class QMimeData;

namespace parlor
{

// The local files named by a drag or a clipboard, in order. Only files can be sent to the remote
// computer: web links and other URLs are left out, so a drag or paste of links alone gives an
// empty list (and a paste then reaches the remote computer as a key).
QList<QUrl> localFileUrls(const QMimeData* mime);

} // namespace parlor
