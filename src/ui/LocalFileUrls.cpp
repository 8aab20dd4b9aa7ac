/*
 * Narrows a drag's or clipboard's URLs to local files that have a path; null data gives an empty
 * list.
 */
#include "ui/LocalFileUrls.h"

#include <QMimeData>

namespace parlor
{

QList<QUrl> localFileUrls(const QMimeData* mime)
{
    QList<QUrl> files;
    if (mime == nullptr || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files.append(url);
    }
    return files;
}

} // namespace parlor
