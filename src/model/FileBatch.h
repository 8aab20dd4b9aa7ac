#pragma once

#include "model/ModelAlerts.h"
#include "protocol/ClipboardPayload.h"
#include "protocol/InputPayload.h"

#include <QCoroTask>
#include <QList>
#include <QPointF>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace parlor
{

// One drop or paste of local files onto the remote screen: announced to the agent, transferred
// under the batch's clipboard direction, then committed, so that the agent places the files
// together where the user dropped or pasted them. Lives only inside its task.
struct FileBatch {
    QString batchId;
    QString source; // "drop" or "paste"
    std::optional<QPointF> dropPoint; // whole-desktop normalised point; none for a paste
    QString sessionCode;
    QString displayName; // the first URL's last path component, as it is
    qint64 itemCount = 0;
    bool containsDirectory = false;
    QList<QUrl> urls;

    // A new batch of `urls` (not empty) with a fresh id; looks at the disk for folders.
    static FileBatch make(
        QList<QUrl> urls, QString source, std::optional<QPointF> dropPoint, QString sessionCode);

    ClipboardPayload announcement(QString changeId) const;
    ClipboardPayload commit() const;
    // The three events of the click at the drop point: move, press, release.
    QList<InputPayload> dropClick() const;
};

// What a batch needs of the connection and the file-transfer engine; each throws its failure.
struct FileBatchRoutes {
    std::function<QCoro::Task<void>(ClipboardPayload payload, QString sessionCode)> sendClipboard;
    std::function<QCoro::Task<void>(InputPayload input, QString sessionCode)> sendInput;
    std::function<QCoro::Task<void>(
        QList<QUrl> urls, bool clipboardDirection, std::optional<QString> batchId)>
        sendFiles;
};

// Runs the batch's steps in order: the click at the drop point (when there is one), the
// announcement, the transfer, the commit. Throws the first failure; nothing already sent is
// taken back and no commit follows it.
QCoro::Task<void> runFileBatch(FileBatch batch, FileBatchRoutes routes);

// The last path component of a URL as the file manager names it ("/a/b/" gives "b").
QString lastPathComponent(const QUrl& url);
// True when the URL names an existing local folder.
bool isExistingDirectory(const QUrl& url);

// The question asked before files that include folders are sent: none when `urls` holds no
// existing folder (send without asking). The first button sends, the second cancels.
std::optional<ModelAlert> folderSendConfirmation(const QList<QUrl>& urls);

} // namespace parlor
