/*
 * Runs one update check as a chain of coroutines: fetch and parse the feed, ask the user,
 * download, verify, unpack, swap the bundle and relaunch. checkForUpdates() drives the steps and
 * owns the cleanup, while the others report failure as text, where an empty text means no failure.
 * User decisions arrive through callbacks that DriverReply turns into something a coroutine can
 * await. start() must have succeeded first, because it validates the settings and stores the key
 * that install() uses. A lock file is held from before the feed is fetched until the check ends.
 */
#include "platform/SelfUpdater.h"

#include "core/PoolWork.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "platform/UpdateArchive.h"
#include "protocol/StrictBase64.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <QCoroFuture>

#include <coroutine>
#include <optional>

namespace parlor
{

namespace
{

const QString logTag = QStringLiteral("UPDATE");
constexpr qsizetype ed25519KeyBytes = 32;
// Waiting on a feed or a download longer than this means the network is gone.
constexpr int transferTimeoutMs = 60'000;

// A reply the driver gives later, awaited by the update's coroutine. The coroutine resumes on a
// later event-loop turn, never inside the driver's call.
template <class T> class DriverReply
{
public:
    // The callback shares ownership of the state, so the driver may keep it after this object is
    // gone. Only the first value counts; later calls are ignored.
    std::function<void(T)> deliverer() const
    {
        return [state = m_state](T value) {
            if (state->value)
                return;
            state->value = std::move(value);
            // The handle is taken out before the resume is scheduled, so the coroutine cannot be
            // resumed twice. It is empty when the driver answers before anyone awaits; the value
            // then waits in the state.
            if (auto waiting = std::exchange(state->waiting, {}))
                QTimer::singleShot(0, [waiting] { waiting.resume(); });
        };
    }
    // True when the answer came during the driver's own call, in which case the coroutine goes on
    // without suspending.
    bool await_ready() const noexcept { return m_state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> waiting) { m_state->waiting = waiting; }
    T await_resume() { return *m_state->value; }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiting;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace

SelfUpdater::SelfUpdater(UpdaterEnvironment environment, UpdateUserDriver& driver, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_driver(driver)
{
}

SelfUpdater::~SelfUpdater() = default;

void SelfUpdater::start()
{
    const QUrl feed(m_environment.bundle.feed, QUrl::StrictMode);
    if (m_environment.bundle.feed.isEmpty())
        throw ParlorError(QStringLiteral("update.failed"), QStringLiteral("no update feed"));
    if (!feed.isValid() || feed.scheme() != QLatin1String("https") || feed.host().isEmpty())
        throw ParlorError(
            QStringLiteral("update.failed"), QStringLiteral("the update feed is not an https URL"));
    const std::optional<QByteArray> key = decodeStrictBase64(m_environment.bundle.publicKey);
    if (!key || key->size() != ed25519KeyBytes)
        throw ParlorError(
            QStringLiteral("update.failed"), QStringLiteral("the update key is not an Ed25519 key"));
    m_publicKey = *key;
    // Set last, so a first call that throws leaves the updater unstarted and checkForUpdates()
    // returns at once.
    m_started = true;
}

QCoro::Task<QByteArray> SelfUpdater::fetchFeed(QString* error)
{
    QNetworkRequest request { QUrl(m_environment.bundle.feed) };
    request.setSslConfiguration(m_environment.tls);
    request.setTransferTimeout(transferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(m_network.get(request));
    QByteArray body;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&body, raw = reply.get()] {
        // Reads at most one byte beyond the limit, enough to detect an oversized feed without
        // buffering the rest. With a limit of 10 and 8 bytes held, up to 3 more are read, and 11
        // triggers the abort.
        body += raw->read(maxUpdateFeedBytes + 1 - body.size());
        if (body.size() > maxUpdateFeedBytes)
            raw->abort();
    });
    // Awaiting a signal that has already been emitted would never resume, hence the test.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    body += reply->readAll();
    // Tested before the network error, because the abort above also leaves an error on the reply
    // and would hide the real reason.
    if (body.size() > maxUpdateFeedBytes)
        *error = QStringLiteral("the feed is too large");
    else if (reply->error() != QNetworkReply::NoError)
        *error = QStringLiteral("feed: ") + reply->errorString();
    co_return body;
}

// Writes the archive to `file` and returns true only when exactly item.length bytes arrived.
// `error` must be empty on entry, since the result is read from it. False with `error` still empty
// means the user cancelled.
QCoro::Task<bool> SelfUpdater::download(const UpdateItem& item, const QString& file, QString* error)
{
    QFile output(file);
    // NewOnly makes the open fail when the file already exists, instead of overwriting it.
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = QStringLiteral("cannot create %1").arg(file);
        co_return false;
    }
    QNetworkRequest request { item.url };
    request.setSslConfiguration(m_environment.tls);
    request.setTransferTimeout(transferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(m_network.get(request));
    // The driver may call its cancel callback after the reply has been deleted; the guard is null
    // by then.
    QPointer<QNetworkReply> guard(reply.get());
    bool cancelled = false;
    bool tooLong = false;
    bool writeFailed = false;
    qint64 received = 0;
    m_driver.showDownloadInitiated([guard, &cancelled] {
        cancelled = true;
        if (guard)
            guard->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [this, raw = reply.get()] {
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        // The server's length only feeds the progress display; the limit enforced below is the one
        // from the feed.
        if (length.isValid() && length.toLongLong() > 0)
            m_driver.showDownloadDidReceiveExpectedContentLength(quint64(length.toLongLong()));
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&, raw = reply.get()] {
        const QByteArray chunk = raw->readAll();
        // Checked before writing, so the file never grows past the announced size: with 1000
        // announced and 900 received, a chunk of 101 bytes aborts and none of it is written.
        if (received + chunk.size() > item.length) {
            tooLong = true;
            raw->abort();
            return;
        }
        if (output.write(chunk) != chunk.size()) {
            writeFailed = true;
            raw->abort();
            return;
        }
        received += chunk.size();
        m_driver.showDownloadDidReceiveDataOfLength(quint64(chunk.size()));
    });
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    // Closing flushes buffered data, which install() needs because it reads the file again by its
    // path.
    output.close();
    // Comes before the error tests because the cancelling abort also sets a reply error, which
    // would turn a user's choice into a failure.
    if (cancelled)
        co_return false;
    if (tooLong)
        *error = QStringLiteral("the download is longer than the feed says");
    else if (writeFailed)
        *error = QStringLiteral("cannot write %1").arg(file);
    else if (reply->error() != QNetworkReply::NoError)
        *error = QStringLiteral("download: ") + reply->errorString();
    else if (received != item.length)
        *error = QStringLiteral("the download has %1 bytes, the feed says %2").arg(received).arg(item.length);
    co_return error->isEmpty();
}

// Takes a complete download to a swapped and relaunched bundle, returning the reason when a step
// stops it. The order matters: nothing is unpacked before the signature matches, and nothing is
// swapped before the unpacked content has been checked and the user has agreed.
QCoro::Task<QString> SelfUpdater::install(
    const UpdateItem& item, const QString& archive, const QString& staging)
{
    const QByteArray key = m_publicKey;
    // The pool job captures copies only, so it does not touch this object from another thread.
    QFuture<bool> checking = runOnPool([archive, signature = item.edSignature, key] {
        return verifyUpdateSignature(archive, signature, key);
    });
    if (!co_await checking)
        co_return QStringLiteral("the signature of the download is not valid");

    m_driver.showDownloadDidStartExtractingUpdate();
    QPointer<SelfUpdater> self(this);
    // Called from the pool job, so it posts each value to this object's thread, where the driver
    // is used. The pointer is tested again when the posted call runs, as the updater may have been
    // destroyed in between.
    const auto progress = [self](double share) {
        QMetaObject::invokeMethod(
            self,
            [self, share] {
                if (self)
                    self->m_driver.showExtractionReceivedProgress(share);
            },
            Qt::QueuedConnection);
    };
    QFuture<QString> extracting = runOnPool([archive, staging, progress]() -> QString {
        // The exception becomes text inside the job, so none has to cross the future into the
        // coroutine.
        try {
            extractUpdateArchive(archive, staging, progress);
        } catch (const ParlorError& error) {
            return error.description();
        }
        return {};
    });
    const QString extractError = co_await extracting;
    if (!extractError.isEmpty())
        co_return QStringLiteral("unpacking: ") + extractError;
    const std::optional<BundleInfo> unpacked = readBundleInfo(staging);
    // The signature shows who signed the archive, not which release it is. If the feed offers 2.0
    // and the correctly signed archive holds 1.5, it is refused here.
    if (!unpacked || unpacked->identifier != m_environment.bundle.identifier
        || unpacked->version != item.version)
        co_return QStringLiteral("the archive holds another program or version");
    // A folder of that name passes for executable as well: it would be swapped in and never start.
    const QFileInfo executable(QDir(staging).filePath(QString::fromLatin1(bundleExecutablePath)));
    if (!executable.isFile() || !executable.isExecutable())
        co_return QStringLiteral("the archive holds no executable");

    DriverReply<UpdateChoice> ready;
    m_driver.showReadyToInstallAndRelaunch(ready.deliverer());
    if (co_await ready != UpdateChoice::Install)
        co_return QStringLiteral("installation declined");
    // A swap and relaunch would cut a running session short without a word to the remote side.
    if (m_environment.waitUntilIdle)
        co_await m_environment.waitUntilIdle();
    m_driver.showInstallingUpdate(false);
    // Errors travel as values here: GCC 12 destroys a ParlorError thrown out of a coroutine twice.
    QString failure;
    try {
        // The swap comes first because relaunch() starts the program from bundleRoot, which must
        // hold the new version by then.
        replaceBundle(staging, m_environment.bundleRoot);
        relaunch(m_environment.bundleRoot, m_environment.processId, m_environment.startDetached);
    } catch (const ParlorError& error) {
        // An empty result would read as success, so an error without a description falls back to
        // its key.
        failure = error.description().isEmpty() ? error.localizationKey() : error.description();
    }
    co_return failure;
}

// Shows something through the driver and waits until the user has closed it. The callback carries
// no value, so `true` merely marks it as called.
QCoro::Task<void> SelfUpdater::acknowledge(std::function<void(std::function<void()>)> show)
{
    DriverReply<bool> acknowledged;
    const auto deliver = acknowledged.deliverer();
    show([deliver] { deliver(true); });
    co_await acknowledged;
}

QCoro::Task<void> SelfUpdater::checkForUpdates()
{
    if (!m_started)
        co_return;
    const QString parent = QFileInfo(m_environment.bundleRoot).absolutePath();
    const QString name = QFileInfo(m_environment.bundleRoot).fileName();
    if (!m_lock) {
        // One updater per bundle: copies of the program started later (or a second launch) keep
        // their hands off while this one checks, downloads and swaps.
        m_lock = std::make_unique<QLockFile>(
            QDir(parent).filePath(QLatin1Char('.') + name + QStringLiteral(".update.lock")));
        // By default QLockFile treats a lock older than 30 seconds as stale; a check that waits
        // for the user or a long download lasts longer than that.
        m_lock->setStaleLockTime(0);
    }
    // The zero timeout makes this a single attempt: when another process holds the lock, the check
    // is skipped rather than queued.
    if (!m_lock->isLocked() && !m_lock->tryLock(0)) {
        diagLog(logTag, QStringLiteral("check_skipped reason=another_copy_updates"));
        co_return;
    }

    QString archive;
    QString staging;
    QString failure;
    const QByteArray text = co_await fetchFeed(&failure);
    std::optional<UpdateItem> item;
    if (failure.isEmpty()) {
        QString feedError;
        const std::optional<QList<UpdateItem>> items = parseUpdateFeed(text, &feedError);
        if (items)
            item = newestUpdate(*items, m_environment.bundle.version);
        else
            failure = QStringLiteral("feed: ") + feedError;
    }
    if (failure.isEmpty() && !item) {
        diagLog(logTag, QStringLiteral("not_found version=") + m_environment.bundle.version);
        std::function<void(std::function<void()>)> showNotFound
            = [this](std::function<void()> done) { m_driver.showUpdateNotFound(std::move(done)); };
        co_await acknowledge(std::move(showNotFound));
        m_lock->unlock();
        co_return;
    }
    if (failure.isEmpty()) {
        diagLog(logTag, QStringLiteral("found version=") + item->version);
        DriverReply<UpdateChoice> choice;
        m_driver.showUpdateFound(*item, choice.deliverer());
        // An information-only item ends here whatever the answer, because it has no URL, length or
        // signature to go on with.
        if (co_await choice != UpdateChoice::Install || item->informationOnly) {
            m_driver.dismissUpdateInstallation();
            m_lock->unlock();
            co_return;
        }
        archive = hiddenSibling(m_environment.bundleRoot, ".download-") + QStringLiteral(".tar.gz");
        staging = hiddenSibling(m_environment.bundleRoot, ".update-");
        if (co_await download(*item, archive, &failure)) {
            failure = co_await install(*item, archive, staging);
            if (failure.isEmpty()) {
                removeQuietly(archive);
                diagLog(logTag,
                    QStringLiteral("installed version=") + item->version
                        + QStringLiteral(" relaunch=started"));
                // On success the lock is still held when the program is told to end, unlike after
                // a refusal or a failure.
                m_environment.terminate();
                co_return;
            }
        } else if (failure.isEmpty()) {
            // No failure text after a false download means a cancel, which is logged but not shown
            // as an error.
            diagLog(logTag, QStringLiteral("download_cancelled"));
        }
    }
    // Reached after a failed feed, a cancel or a failed step, so partial files do not stay beside
    // the bundle.
    removeQuietly(archive);
    removeQuietly(staging);
    if (!failure.isEmpty()) {
        diagLog(logTag, QStringLiteral("failed error=") + failure);
        // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
        std::function<void(std::function<void()>)> showError
            = [this, text = failure](
                  std::function<void()> done) { m_driver.showUpdaterError(text, std::move(done)); };
        co_await acknowledge(std::move(showError));
    }
    m_driver.dismissUpdateInstallation();
    m_lock->unlock();
}

} // namespace parlor
