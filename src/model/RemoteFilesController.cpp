/*
 * Asks the remote computer for directory listings and file downloads, and turns its answers into
 * the state the browser shows. Each listing request takes a new id, and the reply timer, the
 * failed-send path and the response handler compare against it before they change the loading
 * state or the error. Downloads are kept apart in a short list of id and name, because an error is
 * matched by id but the end of a transfer by name. Both kinds of answer enter through
 * handleFileBrowseResponse, which looks among the downloads first.
 */
#include "model/RemoteFilesController.h"

#include "connection/ViewerConnection.h"
#include "core/Clock.h"
#include "core/ShownText.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/DetachedTask.h"
#include "model/Localization.h"
#include "model/RemoteFileEntryList.h"
#include "model/RemoteFileOrder.h"
#include "model/RequestId.h"

#include <algorithm>

namespace parlor
{

namespace
{

const QString browserTag = QStringLiteral("FILE_BROWSER");

// Listings and downloads share this payload; the message type given at the send tells them apart.
FileBrowserPayload browserRequest(const QString& requestId, const QString& path)
{
    FileBrowserPayload payload;
    payload.requestId = requestId;
    payload.path = path;
    return payload;
}

} // namespace

RemoteFilesController::RemoteFilesController(SessionContext session, QObject* parent)
    : QObject(parent)
    , m_session(session)
{
    // The browser's list: rows made only for what it shows, each name bounded, every path as the
    // agent gave it.
    auto* list = new RemoteFileEntryList(maximumShownNameCharacters, this);
    connect(this, &RemoteFilesController::remoteBrowserEntriesChanged, list,
        [this, list] { list->setEntries(m_remoteBrowserEntries); });
}

RemoteFilesController::~RemoteFilesController() = default;

QVariant RemoteFilesController::remoteBrowserEntriesValue() const
{
    // No member holds the list: it is found by type among the direct children, so the constructor
    // must stay the only place that adds one.
    return QVariant::fromValue<QObject*>(
        findChild<RemoteFileEntryList*>(QString(), Qt::FindDirectChildrenOnly));
}

QString RemoteFilesController::shownRemoteBrowserPath() const
{
    return boundedDisplayText(m_remoteBrowserPath, maximumShownPathCharacters);
}

void RemoteFilesController::openRemoteFileBrowser()
{
    if (!m_session.isSupportActive())
        return;
    setShowsRemoteFileBrowser(true);
    requestRemoteDirectory(QString());
}

void RemoteFilesController::closeRemoteFileBrowser()
{
    // An open request is not cancelled, so its answer still updates the listing while the browser
    // is closed.
    setShowsRemoteFileBrowser(false);
}

void RemoteFilesController::requestRemoteDirectory(const QString& path)
{
    if (!m_session.featureGateOpen())
        return;
    // From here on, an answer, timeout or failed send of an earlier request no longer matches and
    // is ignored.
    m_remoteBrowserRequestId = newRequestId();
    setRemoteBrowserError(QString());
    setRemoteBrowserStatus(QString());
    setIsLoadingRemoteBrowser(true);
    const QString code = m_session.sessionCode();
    const FileBrowserPayload payload = browserRequest(m_remoteBrowserRequestId, path);
    // Assigning replaces the previous request's timer. A timeout leaves the request id in place,
    // which is why a late answer still passes the check in handleFileBrowseResponse and overwrites
    // the timeout error.
    m_replyWait = m_session.clock().schedule(replyWaitSeconds, [this, requestId = payload.requestId] {
        m_replyWait.reset();
        if (!m_isLoadingRemoteBrowser || requestId != m_remoteBrowserRequestId)
            return;
        diagLog(browserTag, QStringLiteral("reply_timed_out request=") + requestId);
        setIsLoadingRemoteBrowser(false);
        setRemoteBrowserError(Localization::text(QStringLiteral("file.response_timeout")));
    });
    startDetached<RemoteFilesController>(
        this, [code, payload](QPointer<RemoteFilesController> self) -> QCoro::Task<void> {
            bool sent = true;
            try {
                co_await self->m_session.connection().sendFileBrowserMessage(
                    code, QStringLiteral("file_browse_request"), payload);
            } catch (const std::exception&) {
                sent = false;
            }
            // A failed send of an older request says nothing about the newest one.
            if (!self || sent || self->m_remoteBrowserRequestId != payload.requestId)
                co_return;
            self->m_replyWait.reset();
            self->setIsLoadingRemoteBrowser(false);
            self->setRemoteBrowserError(Localization::text(QStringLiteral("legacy.947051027fc3c664")));
        });
}

QString RemoteFilesController::remoteParentPath(const QString& path)
{
    if (path.startsWith(u'/')) {
        // The parent of the folder, as a file URL would give it: a trailing "/" does not count
        // as a component.
        QString trimmed = path;
        while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
            trimmed.chop(1);
        const qsizetype slash = trimmed.lastIndexOf(u'/');
        // "/home/user" gives "/home". "/x" has its last slash at 0 and gives "/", which becomes
        // the empty path, the top level; "//x" gets there through the comparison below.
        const QString parent = slash <= 0 ? QStringLiteral("/") : trimmed.left(slash);
        return parent == u"/" ? QString() : parent;
    }
    QString windowsPath = path;
    windowsPath.replace(u'/', u'\\');
    const qsizetype separator = windowsPath.lastIndexOf(u'\\');
    // A bare name or "C:" has nothing above it but the top level.
    if (separator < 0)
        return {};
    QString parent = windowsPath.left(separator);
    // "C:/Users" is cut to "C:", which on Windows means the drive's current folder rather than its
    // root, so the backslash is put back: "C:\".
    if (parent.size() == 2 && parent.endsWith(u':'))
        parent.append(u'\\');
    return parent;
}

void RemoteFilesController::openRemoteParentFolder()
{
    if (m_remoteBrowserPath.isEmpty())
        return;
    // Goes up from the folder last listed, not from one whose request is still unanswered.
    requestRemoteDirectory(remoteParentPath(m_remoteBrowserPath));
}

void RemoteFilesController::downloadRemoteFile(const RemoteFileEntryPayload& entry)
{
    if (!m_session.featureGateOpen())
        return;
    setRemoteBrowserStatus(Localization::format(Localization::text(QStringLiteral("file.receive_requested")),
        { boundedDisplayText(entry.name, maximumShownNameCharacters) }));
    const QString code = m_session.sessionCode();
    const FileBrowserPayload payload = browserRequest(newRequestId(), entry.fullPath);
    // Recorded before the send so that an answer can find it. The name is kept unshortened, unlike
    // in the status above, because downloadEnded compares it with the offered name. A ninth
    // request pushes out the oldest.
    m_openDownloads.append(OpenDownload { payload.requestId, entry.name });
    if (m_openDownloads.size() > openDownloadLimit)
        m_openDownloads.removeFirst();
    startDetached<RemoteFilesController>(
        this, [code, payload](QPointer<RemoteFilesController> self) -> QCoro::Task<void> {
            bool sent = true;
            try {
                co_await self->m_session.connection().sendFileBrowserMessage(
                    code, QStringLiteral("file_download_request"), payload);
            } catch (const std::exception&) {
                sent = false;
            }
            if (self && !sent)
                self->setRemoteBrowserStatus(Localization::text(QStringLiteral("legacy.668a653175af128d")));
        });
}

void RemoteFilesController::downloadRemoteFile(const QString& fullPath)
{
    // The path alone is not enough: the entry also supplies the name by which downloadEnded
    // recognises the transfer.
    for (const RemoteFileEntryPayload& entry : std::as_const(m_remoteBrowserEntries)) {
        if (entry.fullPath == fullPath) {
            downloadRemoteFile(entry);
            return;
        }
    }
}

void RemoteFilesController::handleFileBrowseResponse(const std::optional<FileBrowserPayload>& listing)
{
    // A missing listing or an empty id counts as no download and falls through to the listing
    // check.
    const auto download = !listing || listing->requestId.isEmpty()
        ? m_openDownloads.end()
        : std::find_if(m_openDownloads.begin(), m_openDownloads.end(),
            [&](const OpenDownload& open) { return open.requestId == listing->requestId; });
    if (download != m_openDownloads.end()) {
        // The file itself comes as a transfer; this answer only ever says why it will not.
        if (listing->error && !listing->error->isEmpty()) {
            m_openDownloads.erase(download);
            setRemoteBrowserStatus(boundedDisplayText(*listing->error, maximumShownReasonCharacters));
        }
        // Reached with or without an error, so a download's answer never changes the listing.
        // Without an error the entry stays open for downloadEnded.
        return;
    }
    // The emptiness check matters after reset(), when the stored id is empty and an answer without
    // an id would otherwise compare equal.
    if (!listing || m_remoteBrowserRequestId.isEmpty() || listing->requestId != m_remoteBrowserRequestId)
        return;
    m_replyWait.reset();
    setIsLoadingRemoteBrowser(false);
    // An answer with an error also replaces the path and the entries with whatever it carries; one
    // without an error clears the old error text.
    setRemoteBrowserPath(listing->path);
    setRemoteBrowserError(
        boundedDisplayText(listing->error.value_or(QString()), maximumShownReasonCharacters));
    setRemoteBrowserEntries(sortedRemoteEntries(listing->entries));
}

void RemoteFilesController::reset()
{
    m_replyWait.reset();
    setShowsRemoteFileBrowser(false);
    setRemoteBrowserPath(QString());
    setRemoteBrowserEntries({});
    setRemoteBrowserError(QString());
    setRemoteBrowserStatus(QString());
    setIsLoadingRemoteBrowser(false);
    // With the id gone, a late answer or failed send from the old session finds nothing to match.
    m_remoteBrowserRequestId.clear();
    m_openDownloads.clear();
}

void RemoteFilesController::downloadEnded(
    const QString& offeredName, const QString& storedName, const QString& reason)
{
    // The agent offers a requested file under the name the listing showed.
    const auto download = std::find_if(m_openDownloads.begin(), m_openDownloads.end(),
        [&](const OpenDownload& open) { return open.name == offeredName; });
    // The transfer was not requested here, or its request has already been dropped from the list.
    if (download == m_openDownloads.end())
        return;
    // If two open requests share a name, the search from the front removes the older one and the
    // other waits for its own transfer.
    m_openDownloads.erase(download);
    setRemoteBrowserStatus(reason.isEmpty()
            ? Localization::format(Localization::text(QStringLiteral("file.receive_done")), { storedName })
            : Localization::format(
                Localization::text(QStringLiteral("file.receive_failed")), { storedName, reason }));
}

} // namespace parlor
