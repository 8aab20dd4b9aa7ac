#include "model/KeychainCredentialStore.h"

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

// Runs `job` and waits for its answer; OtherError when none came in time. The coroutines below
// take everything by value: an operation outlives the store that started it.
QCoro::Task<QKeychain::Error> runJob(QKeychain::Job& job, int timeoutMs)
{
    job.setAutoDelete(false);
    job.setKey(QString::fromLatin1(KeychainCredentialStore::account));
    // Connected before the start: the task runs eagerly up to its first suspension.
    auto finished = qCoro(&job, &QKeychain::Job::finished, std::chrono::milliseconds(timeoutMs));
    job.start();
    const bool answered = (co_await std::move(finished)).has_value();
    co_return answered ? job.error() : QKeychain::OtherError;
}

QCoro::Task<std::optional<QByteArray>> readItem(QString service, int timeoutMs)
{
    QKeychain::ReadPasswordJob job(service);
    if (co_await runJob(job, timeoutMs) != QKeychain::NoError)
        co_return std::nullopt;
    co_return job.binaryData();
}

QCoro::Task<bool> writeItem(QString service, QByteArray data, int timeoutMs)
{
    QKeychain::WritePasswordJob job(service);
    job.setBinaryData(data);
    co_return co_await runJob(job, timeoutMs) == QKeychain::NoError;
}

QCoro::Task<void> deleteItem(QString service, int timeoutMs)
{
    QKeychain::DeletePasswordJob job(service);
    co_await runJob(job, timeoutMs);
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
    co_await writeItem(service, *data, timeoutMs);
}

QCoro::Task<void> removeInTurn(QString service, int timeoutMs)
{
    const Turn turn;
    co_await turn;
    co_await deleteItem(std::move(service), timeoutMs);
}

} // namespace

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
