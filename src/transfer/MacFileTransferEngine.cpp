/*
 * Routes the agent's transfer messages and lets sends wait for their answers. handle() puts
 * replies into tables keyed by transfer id, or passes offers, chunks, completions and cancels to
 * the receiving coroutines. storeReply fills a table and calls notifyChange, which resumes the
 * waiting coroutines; they look again and take their entry, throw, or go back to waiting.
 * m_outgoing decides which replies are kept and carries the flags that end a send early. Since the
 * engine can be destroyed during a suspension, the waits hold m_alive weakly and check it before
 * touching members again.
 */
#include "transfer/MacFileTransferEngine.h"

#include "core/ShownText.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "transfer/TransferEngineState.h"

#include <QDir>
#include <QStandardPaths>
#include <QTimer>

namespace parlor
{

MacFileTransferEngine::MacFileTransferEngine(Send send, Present present)
    : MacFileTransferEngine(std::move(send), std::move(present), Options {})
{
}

// m_clock is read from m_options, not from the parameter, which is already moved from; this relies
// on m_options being declared before m_clock.
MacFileTransferEngine::MacFileTransferEngine(Send send, Present present, Options options)
    : m_send(std::move(send))
    , m_present(std::move(present))
    , m_options(std::move(options))
    , m_clock(m_options.clock ? *m_options.clock : Clock::system())
    , m_archives(std::make_shared<PackedArchives>())
{
}

MacFileTransferEngine::~MacFileTransferEngine()
{
    // Waiting senders end on a later turn, with the engine gone (they look before touching it);
    // resumed now, they would run inside this destructor. Their archives go at once: a program
    // that ends first never runs that turn.
    for (const auto& waiter : m_waiters) {
        // The poll callback holds a raw engine pointer, so its timer must not outlast the engine.
        // The lambda below copies the coroutine handle, because the waiter goes with m_waiters.
        waiter->timer.reset();
        if (!std::exchange(waiter->done, true))
            QTimer::singleShot(0, [waiting = waiter->handle] { waiting.resume(); });
    }
    m_archives->close();
    // Suspended operations may still share these records, so the partial files are deleted here
    // instead of with the last reference.
    for (const IncomingPtr& state : std::as_const(m_incoming))
        state->discard();
}

QCoro::Task<void> MacFileTransferEngine::handle(ParlorMessage message)
{
    ++m_handled;
    if (!message.fileTransfer)
        co_return;
    const QString& type = message.type;
    FileTransferPayload payload = std::move(*message.fileTransfer);
    try {
        if (type == QLatin1String("file_transfer_accept") || type == QLatin1String("file_transfer_ack")
            || type == QLatin1String("file_transfer_result")) {
            storeReply(type, std::move(payload));
        } else if (type == QLatin1String("file_transfer_offer")) {
            co_await receiveOffer(std::move(payload));
        } else if (type == QLatin1String("file_transfer_chunk")) {
            co_await receiveChunk(std::move(payload));
        } else if (type == QLatin1String("file_transfer_complete")) {
            co_await finishIncoming(std::move(payload));
        } else if (type == QLatin1String("file_transfer_cancel")) {
            // Held from before the cancel, since the name is needed after the entry has left
            // m_incoming. An unknown id gives null, and no ending is reported.
            const IncomingPtr cancelled = m_incoming.value(payload.transferId);
            co_await cancelIncoming(payload.transferId);
            if (cancelled && !m_incoming.contains(payload.transferId))
                tellIncomingEnded(
                    cancelled->payload.name, localized(QStringLiteral("file.receive_cancelled")), {});
        }
    } catch (...) {
        // The agent has been told what it can be told; the engine may already be gone.
    }
}

QCoro::Task<void> MacFileTransferEngine::reset()
{
    ++m_resets;
    for (const IncomingPtr& state : std::as_const(m_incoming))
        state->discard();
    // m_outgoing stays, so storeReply still accepts later replies to the sends under way.
    m_accepts.clear();
    m_acknowledgements.clear();
    m_results.clear();
    m_incoming.clear();
    m_untold.clear();
    m_present(std::nullopt);
    co_return;
}

void MacFileTransferEngine::storeReply(const QString& type, FileTransferPayload payload)
{
    // Only a send that is under way reads a reply; anything else would stay until the session
    // ends, at the agent's choice of size and number.
    if (!m_outgoing.contains(payload.transferId)) {
        ++m_droppedReplies;
        const double now = m_clock.uptimeSeconds();
        // The first drop is logged at once and the count runs on: drops at 100, 103 and 111
        // seconds give two lines, dropped=1 and dropped=3.
        if (!m_lastDropLog || now - *m_lastDropLog >= kDroppedReplyLogSeconds) {
            m_lastDropLog = now;
            diagLog(QStringLiteral("FILE"),
                QStringLiteral("reply_dropped type=%1 reason=no_waiting_send dropped=%2")
                    .arg(type)
                    .arg(m_droppedReplies));
        }
        return;
    }
    if (type == QLatin1String("file_transfer_ack")) {
        m_acknowledgements.insert(payload.transferId, payload.offset);
    } else {
        // The send reads only the outcome and its text.
        FileTransferPayload kept;
        kept.transferId = payload.transferId;
        kept.success = payload.success;
        if (payload.error)
            kept.error = boundedDisplayText(*payload.error, kMaxReplyTextChars);
        (type == QLatin1String("file_transfer_accept") ? m_accepts : m_results).insert(kept.transferId, kept);
    }
    // Waiting sends resume inside this call, so the entry has to be in its table first.
    notifyChange();
}

QCoro::Task<void> MacFileTransferEngine::connectionLost()
{
    const std::weak_ptr<int> alive = m_alive;
    // The flags are set before anyone is woken: the waiters resume inside notifyChange and read
    // them in checkSendGoesOn.
    for (Outgoing& sending : m_outgoing)
        sending.connectionLost = true;
    notifyChange();
    const QString reason = localized(QStringLiteral("session.connection_ended"));
    const QList<IncomingPtr> receiving = m_incoming.values();
    for (const IncomingPtr& state : receiving) {
        // Other operations run during the co_await below, so a transfer of this snapshot may have
        // ended and its id may name another one. Comparing the pointers catches both.
        if (m_incoming.value(state->payload.transferId) != state)
            continue;
        co_await failIncoming(state, reason);
        ensureAlive(alive);
    }
}

QCoro::Task<void> MacFileTransferEngine::connectionRestored()
{
    const std::weak_ptr<int> alive = m_alive;
    // Emptied before sending, because replyOrKeep appends what fails again to m_untold; those
    // endings wait for the next socket.
    const auto untold = std::exchange(m_untold, {});
    for (const auto& [type, payload] : untold) {
        co_await replyOrKeep(type, payload);
        ensureAlive(alive);
    }
}

QCoro::Task<void> MacFileTransferEngine::replyOrKeep(QString type, FileTransferPayload payload)
{
    const std::weak_ptr<int> alive = m_alive;
    bool sent = true;
    try {
        // Passed as copies: both values are still needed below if the send fails.
        co_await m_send(type, payload);
    } catch (...) {
        sent = false;
    }
    // Most often the link is down; the next socket of the session carries it (when there is still
    // an engine to keep it).
    if (sent || alive.expired())
        co_return;
    // With 32 endings held (2 * 16), a 33rd pushes out the oldest, so a long outage cannot grow
    // the list.
    if (m_untold.size() >= kMaxUntoldEndings)
        m_untold.removeFirst();
    m_untold.append({ std::move(type), std::move(payload) });
}

void MacFileTransferEngine::checkSendGoesOn(const QString& transferId) const
{
    const auto sending = m_outgoing.constFind(transferId);
    if (sending == m_outgoing.cend())
        return;
    // Tested before the lost connection, so a send with both flags ends as `cancelled`.
    if (sending->cancelled)
        throw error(MacFileTransferError::Kind::cancelled);
    // What the agent held of this send went with the socket, and so did its keys: no reply to it
    // is coming.
    if (sending->connectionLost)
        throw ParlorError(QStringLiteral("session.connection_ended"),
            localized(QStringLiteral("session.connection_ended")));
}

// Needs no entry in m_outgoing, unlike checkSendGoesOn, so it also stops a send that has not made
// its offer. One begun at count 0 throws once the count is 1.
void MacFileTransferEngine::checkNotLeft(quint64 leaves) const
{
    if (m_leaves != leaves)
        throw error(MacFileTransferError::Kind::cancelled);
}

// Only builds the message, from the offer with its offset replaced by the bytes sent; the
// `cancelled` flag is not touched.
FileTransferPayload MacFileTransferEngine::Outgoing::cancel() const
{
    FileTransferPayload told = offer;
    told.offset = sent;
    return told;
}

void MacFileTransferEngine::notifyChange()
{
    // The list is taken out first: a resumed coroutine that finds nothing for itself queues again
    // on m_waiters, which would otherwise change under the loop. Waiters are not sorted by
    // transfer, so a change wakes them all.
    const auto waiting = std::exchange(m_waiters, {});
    for (const auto& waiter : waiting)
        Waiter::wake(waiter);
}

MacFileTransferEngine::ChangeOrPoll MacFileTransferEngine::changeOrPoll()
{
    return ChangeOrPoll(*this);
}

QCoro::Task<FileTransferPayload> MacFileTransferEngine::waitForEntry(
    QHash<QString, FileTransferPayload>& table, QString transferId)
{
    const std::weak_ptr<int> alive = m_alive;
    // Fixed once, so wake-ups for other transfers do not extend the wait.
    const double deadline = m_clock.uptimeSeconds() + kReplyTimeoutSeconds;
    for (;;) {
        if (auto found = table.find(transferId); found != table.end()) {
            // Taken out of the table, so one reply answers one wait. The iterator is not kept
            // across a co_await, where other operations may change the table.
            FileTransferPayload taken = std::move(*found);
            table.erase(found);
            co_return taken;
        }
        checkSendGoesOn(transferId);
        // Comes after the look at the table, so a reply that is there on the last pass still
        // counts.
        if (m_clock.uptimeSeconds() >= deadline)
            throw error(MacFileTransferError::Kind::timedOut);
        co_await changeOrPoll();
        ensureAlive(alive);
    }
}

QCoro::Task<FileTransferPayload> MacFileTransferEngine::waitForAccept(QString transferId)
{
    co_return co_await waitForEntry(m_accepts, std::move(transferId));
}

QCoro::Task<FileTransferPayload> MacFileTransferEngine::waitForResult(QString transferId)
{
    co_return co_await waitForEntry(m_results, std::move(transferId));
}

// Leaves the stored offset in place, unlike waitForEntry, and accepts a higher one: a wait for
// 786432 bytes goes on at 393216 and ends at 786432 or more. Each call has its own time limit.
QCoro::Task<void> MacFileTransferEngine::waitForAcknowledgement(QString transferId, qint64 bytes)
{
    const std::weak_ptr<int> alive = m_alive;
    const double deadline = m_clock.uptimeSeconds() + kReplyTimeoutSeconds;
    for (;;) {
        if (auto found = m_acknowledgements.constFind(transferId);
            found != m_acknowledgements.cend() && *found >= bytes)
            co_return;
        checkSendGoesOn(transferId);
        if (m_clock.uptimeSeconds() >= deadline)
            throw error(MacFileTransferError::Kind::timedOut);
        co_await changeOrPoll();
        ensureAlive(alive);
    }
}

QCoro::Task<void> MacFileTransferEngine::showCompleted(QString name)
{
    const std::weak_ptr<int> alive = m_alive;
    m_present(FileTransferPresentation { name, 1.0, true });
    co_await sleepFor(m_clock, kCompletedCardSeconds);
    // m_present belongs to the engine, which may have gone while the card lingered.
    ensureAlive(alive);
    m_present(std::nullopt);
}

QString MacFileTransferEngine::receivedFolder() const
{
    if (m_options.receivedFilesFolder)
        return m_options.receivedFilesFolder();
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
        .filePath(QStringLiteral("Parlorvine"));
}

QString MacFileTransferEngine::localized(const QString& key) const
{
    return m_options.localize ? m_options.localize(key) : key;
}

MacFileTransferError MacFileTransferEngine::error(
    MacFileTransferError::Kind kind, const QString& detail) const
{
    // The lambda captures `this`, but the constructor calls it at once and keeps only the
    // resulting text, so the error may outlive the engine.
    return MacFileTransferError(
        kind, [this](const QString& key) { return localized(key); }, detail);
}

} // namespace parlor
