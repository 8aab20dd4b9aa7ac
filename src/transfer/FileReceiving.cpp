// The receiving half of the engine. Everything in an offer or chunk is the agent's word and is
// checked before it touches the disk: names, lengths, offsets, sizes, the number of transfers.

#include "transfer/MacFileTransferEngine.h"

#include "core/PoolWork.h"
#include "protocol/StrictBase64.h"
#include "transfer/FileDigest.h"
#include "transfer/ReceivedFileNames.h"
#include "transfer/TransferEngineState.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace parlor
{

namespace
{

// Base64 text of the largest chunk taken; longer text is refused before it is decoded (text of
// this length may still carry up to two bytes more, which the decoded size catches).
constexpr qint64 kMaxIncomingChunkText = (MacFileTransferEngine::kMaxIncomingChunkBytes + 2) / 3 * 4;

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool existsOrLink(const QString& path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

// The key of the user's words for a file the folder could not take, by the system's error number.
QString storeFailureKey(int code)
{
    return code == ENOSPC || code == EDQUOT ? QStringLiteral("file.disk_full")
        : code == EFBIG                     ? QStringLiteral("file.too_large_for_disk")
                                            : QStringLiteral("file.save_failed");
}

void removeAbandonedPartialFiles(const QString& folder)
{
    const QDateTime settled
        = QDateTime::currentDateTimeUtc().addSecs(-MacFileTransferEngine::kAbandonedPartialFileSeconds);
    const QFileInfoList partials = QDir(folder).entryInfoList(
        { QStringLiteral("*") + kPartialFileSuffix }, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& partial : partials) {
        if (partial.lastModified().toUTC() >= settled)
            continue;
        const QByteArray path = QFile::encodeName(partial.filePath());
        // Not followed, and never waited on (a pipe under that name would hold the open).
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {
        };
        struct stat named {
        };
        // Deleted under its lock, and only while the name still leads to the file that was locked.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::lstat(path.constData(), &named) == 0 && named.st_dev == opened.st_dev
            && named.st_ino == opened.st_ino)
            ::unlink(path.constData());
        ::close(fd);
    }
}

} // namespace

bool MacFileTransferEngine::nameHeld(const QString& path) const
{
    for (const IncomingPtr& state : m_incoming) {
        if (state->targetPath == path)
            return true;
    }
    return false;
}

MacFileTransferEngine::IncomingPtr MacFileTransferEngine::takeIncoming(
    const QString& transferId, const IncomingPtr& expected)
{
    auto found = m_incoming.find(transferId);
    if (found == m_incoming.end() || (expected && *found != expected))
        return {};
    IncomingPtr state = *found;
    m_incoming.erase(found);
    state->idle.reset();
    return state;
}

void MacFileTransferEngine::watchIdle(const IncomingPtr& state)
{
    // An agent that stopped sending (or a link that stopped carrying) would otherwise keep the
    // partial file, the name and the card until the session ends.
    const std::weak_ptr<IncomingState> weak = state;
    state->idle = m_clock.schedule(kIncomingIdleSeconds, [this, weak] {
        const IncomingPtr stalled = weak.lock();
        if (!stalled || m_incoming.value(stalled->payload.transferId) != stalled)
            return;
        failIncoming(stalled, error(MacFileTransferError::Kind::timedOut).description());
    });
}

QCoro::Task<void> MacFileTransferEngine::receiveOffer(FileTransferPayload offer)
{
    const std::weak_ptr<int> alive = m_alive;
    // A repeated identifier must not orphan the earlier transfer's open file and partial file.
    if (m_incoming.contains(offer.transferId)) {
        co_await cancelIncoming(offer.transferId);
        ensureAlive(alive);
    }
    if (offer.isDirectory) {
        co_await refuse(offer, error(MacFileTransferError::Kind::unsupportedDirectory).description());
        co_return;
    }
    if (offer.length < 0) {
        co_await refuse(offer, error(MacFileTransferError::Kind::invalidData).description());
        co_return;
    }
    if (offer.name.toUtf8().size() > kMaxReceivedNameBytes) {
        co_await refuse(offer, localized(QStringLiteral("file.name_too_long")));
        co_return;
    }
    if (m_incoming.size() >= kMaxIncomingTransfers) {
        co_await refuse(offer, localized(QStringLiteral("file.too_many_transfers")));
        co_return;
    }
    const QString configured = receivedFolder();
    // An empty folder name would mean the working directory, which nobody chose.
    const QString folder = configured.isEmpty() ? QString() : QDir(configured).absolutePath();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        const int code = folder.isEmpty() ? ENOENT : errno;
        co_await refuse(
            offer, localized(storeFailureKey(code)), errnoText(code) + QStringLiteral(": ") + configured);
        co_return;
    }
    // Before the room is measured: what a killed viewer left counts against it.
    if (!m_sweptFolders.contains(folder)) {
        m_sweptFolders.append(folder);
        removeAbandonedPartialFiles(folder);
    }
    // What the open transfers may still write counts as used: the folder must hold them all.
    qint64 promised = offer.length;
    for (const IncomingPtr& state : std::as_const(m_incoming)) {
        const qint64 left = state->payload.length - state->received;
        promised = left > std::numeric_limits<qint64>::max() - promised ? std::numeric_limits<qint64>::max()
                                                                        : promised + left;
    }
    // Asked of the folder itself: the file system it is on may be one that this process's table
    // of mounts does not list (a link into another mount namespace).
    struct statvfs volume {
    };
    if (::statvfs(QFile::encodeName(folder).constData(), &volume) == 0
        && quint64(promised) > quint64(volume.f_bavail) * volume.f_frsize) {
        co_await refuse(offer, localized(QStringLiteral("file.disk_full")));
        co_return;
    }

    const QString name = safeReceivedName(offer.name, localized(QStringLiteral("file.received_name")));
    if (QFile::encodeName(name).size() > kMaxStoredNameBytes) {
        co_await refuse(offer, localized(QStringLiteral("file.name_too_long")));
        co_return;
    }
    QString partialPath;
    QString targetPath;
    int fd = -1;
    int openError = 0;
    firstFreeName(name, [&](const QString& candidate) {
        // A numbered name can outgrow the file system's limit where the name itself did not.
        if (QFile::encodeName(candidate).size() > kMaxStoredNameBytes)
            return false;
        const QString target = folder + QLatin1Char('/') + candidate;
        const QString partial = target + kPartialFileSuffix;
        if (QFileInfo(target).absolutePath() != folder || existsOrLink(target) || nameHeld(target))
            return false;
        fd = ::open(QFile::encodeName(partial).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            openError = errno;
            return openError != EEXIST; // another name is worth a try only when this one is taken
        }
        // Held until the file is closed: another viewer's sweep leaves it alone meanwhile. A
        // file system without locks only loses that.
        ::flock(fd, LOCK_EX | LOCK_NB);
        partialPath = partial;
        targetPath = target;
        return true;
    });
    if (fd < 0) {
        const int code = openError ? openError : EEXIST;
        co_await refuse(
            offer, localized(storeFailureKey(code)), errnoText(code) + QStringLiteral(": ") + name);
        co_return;
    }
    auto state = std::make_shared<IncomingState>();
    state->payload = offer;
    state->temporaryURL = partialPath;
    state->targetPath = targetPath;
    state->handle = std::make_unique<QFile>();
    if (!state->handle->open(
            fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        const QString reason = state->handle->errorString();
        state->discard();
        co_await refuse(offer, localized(QStringLiteral("file.save_failed")), reason);
        co_return;
    }
    m_incoming.insert(offer.transferId, state);
    watchIdle(state);

    FileTransferPayload accept = offer;
    accept.windowBytes = 0;
    accept.fastDirect = false;
    accept.fastRelay = false;
    accept.error.reset();
    accept.success = true;
    std::optional<QString> sendFailure;
    QString sendFailureWords;
    try {
        co_await m_send(QStringLiteral("file_transfer_accept"), accept);
    } catch (const std::exception& failure) {
        sendFailure = QString::fromUtf8(failure.what());
        sendFailureWords = replyFailureWords(failure);
    }
    ensureAlive(alive);
    if (sendFailure) {
        // Nothing may stay behind a transfer the agent never heard accepted, not even a card.
        if (takeIncoming(offer.transferId, state))
            state->discard();
        co_await refuse(offer, sendFailureWords, *sendFailure);
        co_return;
    }
    if (m_incoming.value(offer.transferId) == state)
        m_present(FileTransferPresentation { QFileInfo(targetPath).fileName(), 0.0, false });
}

void MacFileTransferEngine::tellIncomingEnded(
    const QString& offeredName, const QString& reason, const QString& detail, QString storedName) const
{
    if (!m_options.incomingEnded)
        return;
    if (storedName.isEmpty())
        storedName = safeReceivedName(offeredName, localized(QStringLiteral("file.received_name")));
    m_options.incomingEnded(IncomingEnding { offeredName, storedName, reason, detail });
}

QString MacFileTransferEngine::replyFailureWords(const std::exception& failure) const
{
    // The program's errors carry the key of their words; their description (a socket's or the
    // encryption's wording, in English) is for the agent and the log.
    if (const auto* known = dynamic_cast<const ParlorError*>(&failure);
        known && !known->localizationKey().isEmpty())
        return localized(known->localizationKey());
    return QString::fromUtf8(failure.what());
}

QCoro::Task<void> MacFileTransferEngine::refuse(FileTransferPayload offer, QString words, QString detail)
{
    tellIncomingEnded(offer.name, words, detail);
    offer.error = words;
    offer.success = false;
    co_await replyIgnoringFailure(QStringLiteral("file_transfer_accept"), std::move(offer));
}

QCoro::Task<void> MacFileTransferEngine::receiveChunk(FileTransferPayload chunk)
{
    const std::weak_ptr<int> alive = m_alive;
    const IncomingPtr state = m_incoming.value(chunk.transferId);
    std::optional<QByteArray> bytes;
    if (state && chunk.offset == state->received && chunk.data && chunk.data->size() <= kMaxIncomingChunkText)
        bytes = decodeStrictBase64(*chunk.data);
    // Bytes past the offered length would grow the file beyond what was promised and checked.
    if (!bytes || bytes->size() > kMaxIncomingChunkBytes
        || bytes->size() > state->payload.length - state->received) {
        co_await replyIgnoringFailure(QStringLiteral("file_transfer_cancel"), std::move(chunk));
        co_return;
    }
    errno = 0;
    if (state->handle->write(*bytes) != bytes->size()) {
        const int code = errno;
        co_await failIncoming(state, localized(storeFailureKey(code)), state->handle->errorString());
        co_return;
    }
    state->received += bytes->size();
    watchIdle(state);
    FileTransferPayload ack = chunk;
    ack.offset = state->received;
    ack.data.reset();
    std::optional<QString> ackFailure;
    QString ackFailureWords;
    try {
        co_await m_send(QStringLiteral("file_transfer_ack"), std::move(ack));
    } catch (const std::exception& failure) {
        ackFailure = QString::fromUtf8(failure.what());
        ackFailureWords = replyFailureWords(failure);
    }
    ensureAlive(alive);
    if (ackFailure) {
        // A completion or a cancel that took the transfer meanwhile owns it now, and tells how it
        // ended; the file it may be checking or has moved into place is not this chunk's to drop.
        if (m_incoming.value(chunk.transferId) == state)
            co_await failIncoming(state, ackFailureWords, *ackFailure);
        co_return;
    }
    if (m_incoming.value(chunk.transferId) == state) {
        const double progress = double(state->received) / double(std::max<qint64>(state->payload.length, 1));
        // The name the file is stored under: the offered one may be a path, or another file's name.
        m_present(FileTransferPresentation {
            QFileInfo(state->targetPath).fileName(), std::min(progress, 1.0), false });
    }
}

QCoro::Task<void> MacFileTransferEngine::finishIncoming(FileTransferPayload completion)
{
    const std::weak_ptr<int> alive = m_alive;
    // Taken first: a chunk or cancellation that arrives while this runs finds nothing.
    const IncomingPtr state = takeIncoming(completion.transferId);
    if (!state)
        co_return;
    QFile* handle = state->handle.get();
    if (!handle->flush() || handle->error() != QFileDevice::NoError) {
        co_await failIncoming(state, localized(QStringLiteral("file.save_failed")), handle->errorString());
        co_return;
    }
    // Kept open, and so locked, until the file has its final name: another viewer's first
    // receive into this folder removes partial files that no running viewer holds.
    if (state->received != state->payload.length) {
        co_await failIncoming(state, error(MacFileTransferError::Kind::invalidData).description());
        co_return;
    }
    const QString expected = state->payload.sha256.value_or(QString());
    if (!expected.isEmpty()) {
        QString hashFailure;
        QFuture<QString> hashing = runOnPool(
            [path = state->temporaryURL, &hashFailure] { return sha256OfFile(path, &hashFailure); });
        const QString actual = co_await hashing;
        ensureAlive(alive);
        if (actual.isEmpty()) {
            co_await failIncoming(state, localized(QStringLiteral("file.save_failed")), hashFailure);
            co_return;
        }
        if (actual.compare(expected, Qt::CaseInsensitive) != 0) {
            co_await failIncoming(state, error(MacFileTransferError::Kind::invalidData).description());
            co_return;
        }
    }
    // The name is chosen again: an item may have appeared under the planned one meanwhile. The
    // move never replaces (QFile::rename refuses an existing target), so a race loses nothing.
    const QString folder = QFileInfo(state->temporaryURL).absolutePath();
    QString moveError;
    const QString finalName
        = firstFreeName(QFileInfo(state->targetPath).fileName(), [&](const QString& candidate) {
              // A numbered name can outgrow the file system's limit where the name itself did not.
              if (QFile::encodeName(candidate).size() > kMaxStoredNameBytes)
                  return false;
              const QString target = folder + QLatin1Char('/') + candidate;
              if (existsOrLink(target) || (nameHeld(target)))
                  return false;
              QFile partial(state->temporaryURL);
              if (partial.rename(target))
                  return true;
              if (existsOrLink(target))
                  return false;
              moveError = partial.errorString();
              return true;
          });
    if (!moveError.isEmpty() || finalName.isEmpty()) {
        co_await failIncoming(state, localized(QStringLiteral("file.save_failed")),
            moveError.isEmpty() ? errnoText(EEXIST) : moveError);
        co_return;
    }
    state->temporaryURL.clear(); // moved into place: a later clean-up must not touch that name
    handle->close();
    FileTransferPayload result = completion;
    result.data.reset();
    result.error.reset();
    result.success = true;
    std::optional<QString> resultFailure;
    QString resultFailureWords;
    try {
        co_await m_send(QStringLiteral("file_transfer_result"), std::move(result));
    } catch (const std::exception& failure) {
        resultFailure = QString::fromUtf8(failure.what());
        resultFailureWords = replyFailureWords(failure);
    }
    ensureAlive(alive);
    if (resultFailure) {
        co_await failIncoming(state, resultFailureWords, *resultFailure);
        co_return;
    }
    tellIncomingEnded(state->payload.name, {}, {}, finalName);
    co_await showCompleted(finalName);
}

QCoro::Task<void> MacFileTransferEngine::cancelIncoming(QString transferId)
{
    if (const IncomingPtr state = takeIncoming(transferId)) {
        state->discard();
        m_present(std::nullopt);
    }
    co_return;
}

FileTransferPayload MacFileTransferEngine::IncomingState::ending() const
{
    // The transfer's own fields, whatever message it failed on: a chunk's length and data say
    // nothing of the file, and its data would go back to the agent for nothing.
    FileTransferPayload ending = payload;
    ending.offset = received;
    ending.data.reset();
    ending.error.reset();
    ending.success = false;
    return ending;
}

QCoro::Task<void> MacFileTransferEngine::failIncoming(IncomingPtr state, QString words, QString detail)
{
    const std::weak_ptr<int> alive = m_alive;
    takeIncoming(state->payload.transferId, state);
    state->discard();
    FileTransferPayload result = state->ending();
    result.error = words;
    co_await replyOrKeep(QStringLiteral("file_transfer_result"), std::move(result));
    ensureAlive(alive);
    m_present(std::nullopt);
    tellIncomingEnded(state->payload.name, words, detail);
}

QCoro::Task<void> MacFileTransferEngine::cancelEveryTransfer()
{
    const std::weak_ptr<int> alive = m_alive;
    ++m_leaves;
    const QList<IncomingPtr> receiving = m_incoming.values();
    for (const IncomingPtr& state : receiving) {
        if (!takeIncoming(state->payload.transferId, state))
            continue;
        state->discard();
        co_await replyIgnoringFailure(QStringLiteral("file_transfer_cancel"), state->ending());
        ensureAlive(alive);
    }
    // Each send stops at its next step (its wait wakes now) and leaves the telling to this.
    QList<FileTransferPayload> sends;
    for (Outgoing& sending : m_outgoing) {
        if (sending.cancelled || sending.connectionLost)
            continue;
        sending.cancelled = true;
        sends.append(sending.cancel());
    }
    notifyChange();
    for (const FileTransferPayload& cancel : std::as_const(sends)) {
        co_await replyIgnoringFailure(QStringLiteral("file_transfer_cancel"), cancel);
        ensureAlive(alive);
    }
    if (!receiving.isEmpty() || !sends.isEmpty())
        m_present(std::nullopt);
}

} // namespace parlor
