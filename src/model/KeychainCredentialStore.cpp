#include "model/KeychainCredentialStore.h"

#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/OneShot.h"
#include "protocol/JsonCodec.h"

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

#include <chrono>

namespace parlor
{

namespace
{

// A place in the process-wide line of keyring operations: `previous` is delivered when the
// operation before it has finished, and this one delivers its own `done` when it is destroyed,
// whichever way its coroutine ends (also when the coroutine is destroyed unfinished).
class Turn
{
public:
    Turn()
        : m_previous(std::exchange(lastTurnDone(), m_done))
    {
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { m_done.deliver(true); }

    auto operator co_await() const { return m_previous.operator co_await(); }

private:
    static OneShot<bool>& lastTurnDone()
    {
        static OneShot<bool> last = [] {
            OneShot<bool> nobody;
            nobody.deliver(true);
            return nobody;
        }();
        return last;
    }

    OneShot<bool> m_done;
    OneShot<bool> m_previous;
};

const QString keychainTag = QStringLiteral("KEYCHAIN");

int& jobsAlive()
{
    static int count = 0;
    return count;
}

// Connected before the start: the task runs eagerly up to its first suspension.
QCoro::Task<QKeychain::Error> runJob(QKeychain::Job* job, int timeoutMs, bool& answered)
{
    auto finished = qCoro(job, &QKeychain::Job::finished, std::chrono::milliseconds(timeoutMs));
    job->start();
    answered = (co_await std::move(finished)).has_value();
    if (!answered) {
        diagLog(keychainTag, QStringLiteral("no_answer timeout_ms=") + QString::number(timeoutMs));
        co_return QKeychain::OtherError;
    }
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        diagLog(keychainTag,
            QStringLiteral("failed error=") + QString::number(int(job->error())) + QStringLiteral(" ")
                + job->errorString());
    co_return job->error();
}

// Owns a job until it has answered. A job given up on (no answer in time: a prompt nobody
// answers, a stopped service) is still running inside QtKeychain, whose late answer would land
// on a destroyed job; it is let go instead and deletes itself when that answer comes.
template <class JobType> class OwnedJob
{
public:
    explicit OwnedJob(const QString& service)
        : m_job(new JobType(service))
    {
        ++jobsAlive();
        QObject::connect(m_job, &QObject::destroyed, [] { --jobsAlive(); });
        m_job->setAutoDelete(false);
        m_job->setKey(QString::fromLatin1(KeychainCredentialStore::account));
    }
    OwnedJob(const OwnedJob&) = delete;
    OwnedJob& operator=(const OwnedJob&) = delete;
    ~OwnedJob()
    {
        if (m_answered)
            m_job->deleteLater();
        else
            QObject::connect(m_job, &QKeychain::Job::finished, m_job, &QObject::deleteLater);
    }

    JobType* operator->() const { return m_job; }

    // Runs the job and waits for its answer; OtherError when none came in time.
    QCoro::Task<QKeychain::Error> run(int timeoutMs) { return runJob(m_job, timeoutMs, m_answered); }

private:
    JobType* m_job;
    bool m_answered = false;
};

// The coroutines below take everything by value: an operation outlives the store that started it.
QCoro::Task<std::optional<QByteArray>> readItem(QString service, int timeoutMs)
{
    OwnedJob<QKeychain::ReadPasswordJob> job(service);
    if (co_await job.run(timeoutMs) != QKeychain::NoError)
        co_return std::nullopt;
    co_return job->binaryData();
}

QCoro::Task<bool> writeItem(QString service, QByteArray data, int timeoutMs)
{
    OwnedJob<QKeychain::WritePasswordJob> job(service);
    job->setBinaryData(data);
    co_return co_await job.run(timeoutMs) == QKeychain::NoError;
}

QCoro::Task<void> deleteItem(QString service, int timeoutMs)
{
    OwnedJob<QKeychain::DeletePasswordJob> job(service);
    co_await job.run(timeoutMs);
}

QCoro::Task<std::optional<QByteArray>> readInTurn(QString service, int timeoutMs)
{
    const Turn turn;
    co_await turn;
    co_return co_await readItem(std::move(service), timeoutMs);
}

QCoro::Task<bool> writeInTurn(QString service, QByteArray data, int timeoutMs)
{
    const Turn turn;
    co_await turn;
    co_return co_await writeItem(std::move(service), std::move(data), timeoutMs);
}

QCoro::Task<std::optional<StoredViewerCredentials>> loadInTurn(QString service, int timeoutMs)
{
    const std::optional<QByteArray> data = co_await readInTurn(std::move(service), timeoutMs);
    if (!data)
        co_return std::nullopt;
    co_return json::decodeRecord<StoredViewerCredentials>(*data);
}

QCoro::Task<void> saveInTurn(QString service, StoredViewerCredentials record, int timeoutMs)
{
    const Turn turn;
    const std::optional<QByteArray> data = json::encodeRecord(record);
    co_await turn;
    if (!data)
        co_return;
    // Replace, never add beside: the program keeps one sign-in.
    co_await deleteItem(service, timeoutMs);
    if (!co_await writeItem(service, *data, timeoutMs))
        diagLog(keychainTag, QStringLiteral("sign_in_not_saved"));
}

QCoro::Task<void> removeInTurn(QString service, int timeoutMs)
{
    const Turn turn;
    co_await turn;
    co_await deleteItem(std::move(service), timeoutMs);
}

} // namespace

int KeychainCredentialStore::jobsInFlight()
{
    return jobsAlive();
}

KeychainCredentialStore::KeychainCredentialStore(QString service, int timeoutMs)
    : m_service(std::move(service))
    , m_timeoutMs(timeoutMs)
{
}

QCoro::Task<std::optional<QByteArray>> KeychainCredentialStore::readData()
{
    return readInTurn(m_service, m_timeoutMs);
}

QCoro::Task<bool> KeychainCredentialStore::writeData(QByteArray data)
{
    return writeInTurn(m_service, std::move(data), m_timeoutMs);
}

QCoro::Task<std::optional<StoredViewerCredentials>> KeychainCredentialStore::load()
{
    return loadInTurn(m_service, m_timeoutMs);
}

QCoro::Task<void> KeychainCredentialStore::save(QString id, QString password)
{
    return saveInTurn(m_service, StoredViewerCredentials { std::move(id), std::move(password) }, m_timeoutMs);
}

QCoro::Task<void> KeychainCredentialStore::remove()
{
    return removeInTurn(m_service, m_timeoutMs);
}

} // namespace parlor
