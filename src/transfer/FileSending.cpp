// The sending half of the engine: offer, acceptance, acknowledged chunks, completion, result.

#include "transfer/MacFileTransferEngine.h"

#include "core/PoolWork.h"
#include "protocol/StrictBase64.h"
#include "transfer/FileDigest.h"
#include "transfer/FolderArchive.h"
#include "transfer/TransferEngineState.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace parlor
{

namespace
{

// Takes the number as an argument because the string building below may itself change errno.
ParlorError systemError(int code, const QString& path)
{
    return ParlorError(QStringLiteral("file.send_failed"),
        QString::fromLocal8Bit(std::strerror(code)) + QStringLiteral(": ") + path);
}

ParlorError readError(const QFile& file, const QString& path)
{
    return ParlorError(QStringLiteral("file.send_failed"), file.errorString() + QStringLiteral(": ") + path);
}

ParlorError unsupportedItem(const MacFileTransferEngine::Localize& localize)
{
    return ParlorError(
        QStringLiteral("file.unsupported_item"), localize(QStringLiteral("file.unsupported_item")));
}

QString newTransferId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

QCoro::Task<void> MacFileTransferEngine::sendFiles(
    QList<QUrl> urls, bool clipboardDirection, std::optional<QString> batchId)
{
    if (urls.isEmpty())
        co_return;
    // Built once, before the loop, so that all files of one clipboard batch carry the same
    // identifier after the colon.
    const QString direction = clipboardDirection ? QStringLiteral("viewer_to_client_clipboard:")
            + batchId.value_or(QUuid::createUuid().toString(QUuid::Id128).toUpper())
                                                 : QString(kFileTransferViewerToClient);
    // Read once for the whole batch: cancelEveryTransfer raises m_leaves, so files still waiting
    // their turn bring the older count to checkNotLeft.
    const quint64 leaves = m_leaves;
    // Files go strictly one after another; an exception from one ends the loop, and the files
    // after it are not offered.
    for (const QUrl& url : urls)
        co_await sendFile(url.toLocalFile(), direction, leaves);
}

QCoro::Task<void> MacFileTransferEngine::sendFile(QString path, QString direction, quint64 leaves)
{
    // Lives in the coroutine frame, not in the engine, so it can still be asked after a wait
    // during which the engine was destroyed.
    const std::weak_ptr<int> alive = m_alive;
    checkNotLeft(leaves);
    // Drops a trailing slash, without which the name taken later would be empty: "/a/Photos/"
    // becomes "/a/Photos", offered as "Photos".
    path = QDir::cleanPath(path);
    struct stat item {
    };
    if (::stat(QFile::encodeName(path).constData(), &item) != 0)
        throw systemError(errno, path);
    // A FIFO or device reports no size: its bytes would go out as an empty file under a hash of
    // what was actually read.
    if (!S_ISREG(item.st_mode) && !S_ISDIR(item.st_mode))
        throw unsupportedItem([this](const QString& key) { return localized(key); });
    // The archive of a folder, removed however the send ends.
    struct TemporaryArchive {
        // Shared ownership, because the destructor may run after the engine is gone. For a plain
        // file the path stays empty and nothing is released.
        std::shared_ptr<PackedArchives> archives;
        QString path;
        ~TemporaryArchive()
        {
            if (!path.isEmpty())
                archives->release(path);
        }
    } archive { m_archives, {} };
    if (S_ISDIR(item.st_mode)) {
        QString failure;
        // The job holds its own reference to the archives, so it does not reach through the
        // engine. When adopt declines, the path comes back empty and is handled below like a
        // failed packing.
        QFuture<QString> packing = runOnPool([path, &failure, archives = m_archives] {
            const QString packed = zipFolder(path, &failure);
            return packed.isEmpty() || archives->adopt(packed) ? packed : QString();
        });
        archive.path = co_await packing;
        ensureAlive(alive);
        if (archive.path.isEmpty())
            throw error(MacFileTransferError::Kind::folderPackagingFailed, failure);
    }
    // The original path gives the name, the second path the bytes: a folder is offered under its
    // own name although the archive is what gets read.
    co_await sendContent(
        path, archive.path.isEmpty() ? path : archive.path, S_ISDIR(item.st_mode), direction, leaves);
}

QCoro::Task<void> MacFileTransferEngine::sendContent(
    QString itemPath, QString contentPath, bool isDirectory, QString direction, quint64 leaves)
{
    const std::weak_ptr<int> alive = m_alive;
    struct stat content {
    };
    if (::stat(QFile::encodeName(contentPath).constData(), &content) != 0)
        throw systemError(errno, contentPath);
    if (!S_ISREG(content.st_mode))
        throw unsupportedItem([this](const QString& key) { return localized(key); });
    // Fixed for the whole transfer: the offer promises this length, and the read loop never goes
    // past it even if the file grows.
    const qint64 size = content.st_size;
    // Composed form: an "e" followed by a combining acute accent (U+0301) goes out as the single
    // character U+00E9.
    const QString name = QFileInfo(itemPath).fileName().normalized(QString::NormalizationForm_C);

    QString hashFailure;
    QFuture<QString> hashing
        = runOnPool([contentPath, &hashFailure] { return sha256OfFile(contentPath, &hashFailure); });
    const QString sha256 = co_await hashing;
    ensureAlive(alive);
    // Hashing a large file takes time, so the count is compared again while nothing has been
    // listed or offered yet.
    checkNotLeft(leaves);
    if (sha256.isEmpty())
        throw ParlorError(
            QStringLiteral("file.send_failed"), hashFailure + QStringLiteral(": ") + contentPath);

    FileTransferPayload offer;
    offer.transferId = newTransferId();
    offer.direction = direction;
    offer.name = name;
    offer.isDirectory = isDirectory;
    offer.length = size;
    offer.sha256 = sha256;

    // From before the offer leaves (the acceptance may come back at once) until the send ends,
    // the agent's replies to this transfer are kept; not a moment longer.
    struct Listed {
        MacFileTransferEngine* engine;
        std::weak_ptr<int> alive;
        QString transferId;
        ~Listed()
        {
            // With the engine gone its pointer dangles, and the tables went with it.
            if (alive.expired())
                return;
            engine->m_outgoing.remove(transferId);
            engine->m_accepts.remove(transferId);
            engine->m_acknowledgements.remove(transferId);
            engine->m_results.remove(transferId);
        }
    } listed { this, alive, offer.transferId };
    m_outgoing.insert(offer.transferId, Outgoing { offer });

    m_present(FileTransferPresentation { name, 0.0, false });
    // Outside the try block: if the offer cannot be sent, the error goes straight to the caller
    // with no cancel, and only the listing is undone.
    co_await m_send(QStringLiteral("file_transfer_offer"), offer);
    ensureAlive(alive);

    // From here the agent holds a partial file: a failure on this side must tell it to drop it.
    // Its own refusals and failed results need no answer.
    std::exception_ptr localFailure;
    try {
        const FileTransferPayload accept = co_await waitForAccept(offer.transferId);
        if (!accept.success)
            throw error(MacFileTransferError::Kind::rejected, accept.error.value_or(QString()));
        QFile reader(contentPath);
        if (!reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw readError(reader, contentPath);
        QByteArray buffer(kChunkBytes, Qt::Uninitialized);
        qint64 sent = 0;
        // An empty file skips the loop, going from acceptance straight to completion, so the
        // progress division never meets a zero size.
        while (sent < size) {
            const qint64 count = reader.read(buffer.data(), std::min<qint64>(kChunkBytes, size - sent));
            if (count < 0)
                throw readError(reader, contentPath);
            // End of file before the promised size means the file shrank after it was measured;
            // without this the loop would never end.
            if (count == 0)
                throw error(MacFileTransferError::Kind::invalidData);
            // Copies the offer for its identifier, then gives length and offset a per-chunk
            // meaning: if each read returns 1000 bytes, the second chunk has offset 1000 and
            // length 1000, and the wait below is for 2000.
            FileTransferPayload chunk = offer;
            chunk.isDirectory = false;
            chunk.length = count;
            chunk.offset = sent;
            chunk.sha256.reset();
            chunk.data = encodeBase64Bytes(QByteArrayView(buffer.constData(), count));
            sent += count;
            m_outgoing[offer.transferId].sent = sent;
            co_await m_send(QStringLiteral("file_transfer_chunk"), std::move(chunk));
            ensureAlive(alive);
            // One chunk is in flight at a time: the next read waits until this total is
            // acknowledged.
            co_await waitForAcknowledgement(offer.transferId, sent);
            m_present(FileTransferPresentation { name, std::min(double(sent) / double(size), 1.0), false });
        }
        reader.close();
        FileTransferPayload completion = offer;
        completion.offset = size;
        co_await m_send(QStringLiteral("file_transfer_complete"), completion);
        ensureAlive(alive);
        const FileTransferPayload result = co_await waitForResult(offer.transferId);
        if (!result.success)
            throw error(MacFileTransferError::Kind::rejected, result.error.value_or(QString()));
    } catch (const MacFileTransferError& failure) {
        // The agent refused, or was told already.
        if (failure.kind() == MacFileTransferError::Kind::rejected
            || failure.kind() == MacFileTransferError::Kind::cancelled)
            throw;
        // Other kinds, such as the invalidData of a shrunken file, arise on this side. The
        // exception is only stored here because co_await is not allowed inside a handler.
        localFailure = std::current_exception();
    } catch (...) {
        localFailure = std::current_exception();
    }
    if (localFailure) {
        // The entry is still listed, since listed is destroyed only when the coroutine ends, so
        // the cancel can be built from it. The caller gets the original error afterwards.
        if (!alive.expired())
            co_await replyOrKeep(
                QStringLiteral("file_transfer_cancel"), m_outgoing.value(offer.transferId).cancel());
        std::rethrow_exception(localFailure);
    }
    co_await showCompleted(name);
}

QCoro::Task<void> MacFileTransferEngine::replyIgnoringFailure(QString type, FileTransferPayload payload)
{
    try {
        co_await m_send(std::move(type), std::move(payload));
    } catch (...) {
        // The link that failed the transfer usually fails this reply too; nothing more to do.
    }
}

} // namespace parlor
