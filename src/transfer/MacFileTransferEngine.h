#pragma once

#include "core/Clock.h"
#include "protocol/FileTransferPayload.h"
#include "protocol/ParlorMessage.h"
#include "transfer/FileTransferPresentation.h"
#include "transfer/MacFileTransferError.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFile;

namespace parlor
{

// The name is the design's (the transfer engine of the platform it was made for); here it is the
// platform-neutral engine over Qt files, libarchive and the thread pool.
// Moves files between the viewer and the agent during a session: local files and folders (sent
// as ZIP archives) go to the agent; files the agent offers are written into the received-files
// folder. Every message of a transfer goes out through `send` and comes in through `handle`; the
// engine never touches the network itself.
//
// Main thread only; every operation is a coroutine, and other operations run at each of its
// co_awaits (the agent's replies reach a waiting sender that way). Hashing and packing run on the
// thread pool. The engine may be destroyed while operations wait: they then end without touching
// it (a send ends with an error nobody reads).
class MacFileTransferEngine
{
public:
    // Sends one message of a transfer to the agent; throws when it cannot be sent.
    using Send = std::function<QCoro::Task<void>(QString type, FileTransferPayload payload)>;
    // Shows (a value) or hides (none) the progress card.
    using Present = std::function<void(std::optional<FileTransferPresentation>)>;
    using Localize = MacFileTransferError::Localize;

    struct IncomingEnding {
        QString offeredName; // as the agent offered it
        QString storedName; // as it was, or would have been, stored
        // Empty for a file that arrived; else why not, in the program's words (the agent is told
        // the same words).
        QString reason;
        // The system's account of a failure, for the log; often empty.
        QString detail;
    };

    struct Options {
        // Every wait and the linger of the finished card; the system clock when null. Must
        // outlive the engine.
        Clock* clock = nullptr;
        // Where received files go, asked at each offer; "Downloads/Parlorvine" when empty.
        std::function<QString()> receivedFilesFolder;
        // Texts of the transfer errors and the stand-in received name; the key itself when empty.
        Localize localize;
        // How an incoming file ended: received, or refused, failed or cancelled by the agent.
        // Optional.
        std::function<void(const IncomingEnding& ending)> incomingEnded;
    };

    // Most content bytes in one chunk the viewer sends.
    static constexpr qint64 kChunkBytes = 393'216;
    // How long the agent has for an acceptance, each acknowledgement and the result.
    static constexpr double kReplyTimeoutSeconds = 30.0;
    // The longest a wait sleeps before looking at its table again (replies also wake it at once).
    static constexpr double kPollSeconds = 0.025;
    // How long the finished card stays up.
    static constexpr double kCompletedCardSeconds = 1.8;
    // The agent's chunks are 256 KiB; 4 MiB leaves room and still bounds a hostile message.
    static constexpr qint64 kMaxIncomingChunkBytes = 4 * 1024 * 1024;
    // More files arriving at once than a person follows; each holds an open file.
    static constexpr int kMaxIncomingTransfers = 16;
    // How long an incoming transfer waits for its next chunk (the agent's sends wait as long).
    static constexpr double kIncomingIdleSeconds = kReplyTimeoutSeconds;
    // The most characters of an agent's reply's `error` text kept for the waiting send; the user
    // reads it (bounded as all far-side text on screen), and a longer one only costs memory.
    static constexpr qsizetype kMaxReplyTextChars = 1024;
    // Endings the agent could not be told about (the link was down), kept for the next socket;
    // the oldest go first.
    static constexpr int kMaxUntoldEndings = 2 * kMaxIncomingTransfers;
    // Replies nobody waits for are dropped; one log line per this many seconds says how many.
    static constexpr double kDroppedReplyLogSeconds = 10.0;
    // A viewer keeps its partial files locked while it writes them, and the system lets the lock
    // go when the process ends, however it ends (a kill, two signals at once). The first offer
    // into a folder deletes the partial files there that nobody holds: another copy of the viewer
    // (started with --new-connection, say) holds those it writes. One made in the last seconds
    // stays: its viewer may not have locked it yet.
    static constexpr qint64 kAbandonedPartialFileSeconds = 5;

    MacFileTransferEngine(Send send, Present present);
    MacFileTransferEngine(Send send, Present present, Options options);
    ~MacFileTransferEngine();
    MacFileTransferEngine(const MacFileTransferEngine&) = delete;
    MacFileTransferEngine& operator=(const MacFileTransferEngine&) = delete;

    // Every incoming file-transfer message (one without a payload is ignored). Never throws: the
    // failures of an incoming transfer are told to the agent.
    QCoro::Task<void> handle(ParlorMessage message);
    // Sends the items one after another under the direction "viewer_to_client", or with
    // `clipboardDirection` "viewer_to_client_clipboard:" + the batch id (a new id without one);
    // stops at the first failure and throws it. An empty list returns at once. Only regular
    // files and folders can be sent.
    QCoro::Task<void> sendFiles(
        QList<QUrl> urls, bool clipboardDirection = false, std::optional<QString> batchId = std::nullopt);
    // Forgets every transfer: incoming ones are closed and their partial files deleted; sends in
    // progress go on waiting for their replies. Hides the card.
    QCoro::Task<void> reset();
    // The session socket was lost: whatever was in flight on it is gone, and the agent forgets the
    // viewer's keys with it. Incoming transfers fail (partial file deleted, name freed, card
    // hidden); sends waiting for a reply end with the lost connection. What the agent could not
    // be told waits for `connectionRestored`.
    QCoro::Task<void> connectionLost();
    // The same session is on a new socket: the endings the lost one could not carry go out now.
    QCoro::Task<void> connectionRestored();
    // The viewer is leaving the session: every incoming transfer is dropped with its partial file,
    // every send stops reading and ends with `cancelled` (and sends not yet offered do not start),
    // and the agent is told of each as a cancel, so it does not wait for replies or chunks that
    // never come.
    QCoro::Task<void> cancelEveryTransfer();

    int handledMessageCount() const { return m_handled; }
    int resetCount() const { return m_resets; }
    int incomingCount() const { return int(m_incoming.size()); }
    // Replies of the agent held for waiting sends, and those dropped because nobody waited.
    int storedReplyCount() const
    {
        return int(m_accepts.size() + m_acknowledgements.size() + m_results.size());
    }
    int droppedReplyCount() const { return m_droppedReplies; }
    int untoldEndingCount() const { return int(m_untold.size()); }

private:
    struct IncomingState;
    struct Waiter;
    struct PackedArchives;
    class ChangeOrPoll;
    using IncomingPtr = std::shared_ptr<IncomingState>;

    QCoro::Task<void> sendFile(QString path, QString direction, quint64 leaves);
    QCoro::Task<void> sendContent(
        QString itemPath, QString contentPath, bool isDirectory, QString direction, quint64 leaves);
    // Throws `cancelled` when the viewer has left since `leaves` was read.
    void checkNotLeft(quint64 leaves) const;
    QCoro::Task<FileTransferPayload> waitForAccept(QString transferId);
    QCoro::Task<FileTransferPayload> waitForResult(QString transferId);
    QCoro::Task<void> waitForAcknowledgement(QString transferId, qint64 bytes);
    QCoro::Task<FileTransferPayload> waitForEntry(
        QHash<QString, FileTransferPayload>& table, QString transferId);
    void storeReply(const QString& type, FileTransferPayload payload);
    // Throws when a reply to the send can no longer come: the socket was lost, or the viewer left.
    void checkSendGoesOn(const QString& transferId) const;

    QCoro::Task<void> receiveOffer(FileTransferPayload offer);
    QCoro::Task<void> receiveChunk(FileTransferPayload chunk);
    QCoro::Task<void> finishIncoming(FileTransferPayload completion);
    QCoro::Task<void> cancelIncoming(QString transferId);
    // `words` (the program's, in the user's language) go to the agent and the user alike; `detail`
    // (the system's) only to the log.
    QCoro::Task<void> failIncoming(IncomingPtr state, QString words, QString detail = {});
    QCoro::Task<void> refuse(FileTransferPayload offer, QString words, QString detail = {});
    QString replyFailureWords(const std::exception& failure) const;
    QCoro::Task<void> replyIgnoringFailure(QString type, FileTransferPayload payload);
    QCoro::Task<void> replyOrKeep(QString type, FileTransferPayload payload);
    void watchIdle(const IncomingPtr& state);
    QCoro::Task<void> showCompleted(QString name);

    void tellIncomingEnded(const QString& offeredName, const QString& reason, const QString& detail,
        QString storedName = {}) const;
    QString receivedFolder() const;
    QString localized(const QString& key) const;
    MacFileTransferError error(MacFileTransferError::Kind kind, const QString& detail = {}) const;
    bool nameHeld(const QString& path) const;
    IncomingPtr takeIncoming(const QString& transferId, const IncomingPtr& expected = {});
    void notifyChange();
    ChangeOrPoll changeOrPoll();

    Send m_send;
    Present m_present;
    Options m_options;
    Clock& m_clock;
    QHash<QString, FileTransferPayload> m_accepts;
    QHash<QString, qint64> m_acknowledgements;
    QHash<QString, FileTransferPayload> m_results;
    QHash<QString, IncomingPtr> m_incoming;
    // Sends from just before their offer until they end, by transfer id: only their replies are
    // kept.
    struct Outgoing {
        FileTransferPayload offer;
        // Bytes that went out to the agent.
        qint64 sent = 0;
        bool connectionLost = false;
        // The viewer left, and the agent was told.
        bool cancelled = false;
        // The agent is told of a send that ends halfway by a cancel at the bytes sent.
        FileTransferPayload cancel() const;
    };
    QHash<QString, Outgoing> m_outgoing;
    // Raised by each leave: a send that began before it does not offer anything after it.
    quint64 m_leaves = 0;
    // (type, payload) of endings still to tell the agent.
    QList<std::pair<QString, FileTransferPayload>> m_untold;
    int m_droppedReplies = 0;
    std::optional<double> m_lastDropLog;
    // The folders whose abandoned partial files were deleted: once for each is enough, the
    // viewers that left them ended before this one looked.
    QStringList m_sweptFolders;
    std::vector<std::shared_ptr<Waiter>> m_waiters;
    std::shared_ptr<PackedArchives> m_archives;
    // Operations hold it weakly and stop when it is gone: the engine was destroyed under them.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    int m_handled = 0;
    int m_resets = 0;
};

} // namespace parlor
