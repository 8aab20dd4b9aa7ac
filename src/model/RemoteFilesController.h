#pragma once

#include "model/ObservableProperty.h"
#include "model/SessionContext.h"
#include "protocol/FileBrowserPayload.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace parlor
{

class ClockTimer;

namespace test
{
class RemoteFilesTestSeam;
}

// The remote file browser: one directory of the remote computer at a time, and the requests that
// have the remote side send a file or a whole folder (which then arrives through the file
// transfer). Only the answer to the newest listing request is taken. A listing that gets no
// answer stops loading after `replyWaitSeconds` and says so in the browser; its answer, when it
// still comes, is taken.
class RemoteFilesController final : public QObject
{
    Q_OBJECT
    PARLOR_QML_STATE(bool, showsRemoteFileBrowser, setShowsRemoteFileBrowser) = false;
    // The listed folder's path as the agent names it (asked for again as such), and as shown.
    PARLOR_QML_STATE(QString, remoteBrowserPath, setRemoteBrowserPath);
    Q_PROPERTY(QString shownRemoteBrowserPath READ shownRemoteBrowserPath NOTIFY remoteBrowserPathChanged)
    Q_PROPERTY(
        QVariant remoteBrowserEntries READ remoteBrowserEntriesValue NOTIFY remoteBrowserEntriesChanged)
    PARLOR_STATE(QList<RemoteFileEntryPayload>, remoteBrowserEntries, setRemoteBrowserEntries);
    PARLOR_QML_STATE(QString, remoteBrowserError, setRemoteBrowserError);
    PARLOR_QML_STATE(QString, remoteBrowserStatus, setRemoteBrowserStatus);
    PARLOR_QML_STATE(bool, isLoadingRemoteBrowser, setIsLoadingRemoteBrowser) = false;

public:
    static constexpr double replyWaitSeconds = 30;
    // What the browser shows of the agent's words: an entry's name and the path on one line
    // each, its reasons wrapped beneath the list or in the footer.
    static constexpr qsizetype maximumShownNameCharacters = 256;
    static constexpr qsizetype maximumShownPathCharacters = 1024;
    static constexpr qsizetype maximumShownReasonCharacters = 1024;

    RemoteFilesController(SessionContext session, QObject* parent);
    ~RemoteFilesController() override;

    // Opens the browser on the top level (the remote computer's drives), during support only.
    Q_INVOKABLE void openRemoteFileBrowser();
    // The close button and Escape; the listing stays for the next opening.
    Q_INVOKABLE void closeRemoteFileBrowser();
    Q_INVOKABLE void requestRemoteDirectory(const QString& path);
    Q_INVOKABLE void openRemoteParentFolder();
    // The folder above `path`: a POSIX path's enclosing folder (the top level for "/x"), a
    // Windows path's text before its last separator, a drive's root staying itself.
    static QString remoteParentPath(const QString& path);
    void downloadRemoteFile(const RemoteFileEntryPayload& entry);
    // The entry of the shown listing with that path; nothing when it is not listed.
    Q_INVOKABLE void downloadRemoteFile(const QString& fullPath);

    // A "file_browse_response": taken only when it answers the newest listing request, or, with
    // an error, a download request still open (the agent's reason becomes the browser's status).
    void handleFileBrowseResponse(const std::optional<FileBrowserPayload>& listing);
    const QString& remoteBrowserRequestId() const { return m_remoteBrowserRequestId; }
    // A file the agent sent ended (`reason` empty when it arrived): when it answers a download
    // asked for here, the browser's status says what became of it.
    void downloadEnded(const QString& offeredName, const QString& storedName, const QString& reason);

    // The end of a session: closes the browser and forgets the old computer's listing, its
    // error, status, loading state and the request that was open.
    void reset();

private:
    friend class test::RemoteFilesTestSeam;

    // The entries as the browser shows them: each name bounded, every path as the agent gave it.
    QVariant remoteBrowserEntriesValue() const;
    QString shownRemoteBrowserPath() const;

    SessionContext m_session;
    QString m_remoteBrowserRequestId;
    std::unique_ptr<ClockTimer> m_replyWait;
    // The newest download requests (at most `openDownloadLimit`), each until an error answers
    // it or a transfer of its name ends; older ones are forgotten and their answers dropped.
    static constexpr qsizetype openDownloadLimit = 8;
    struct OpenDownload {
        QString requestId;
        QString name;
    };
    QList<OpenDownload> m_openDownloads;
};

} // namespace parlor
