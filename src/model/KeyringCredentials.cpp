/*
 * Stands in for the keyring store until its module may be opened: each operation becomes a task
 * that waits for the operation before it, then for `ready`, and then calls the real store. The
 * first to get that far opens the module. Call order is kept by a chain of one-shot signals in the
 * shared Line: an operation takes the newest signal as its predecessor and leaves its own in its
 * place. The chain covers only the handing over; waiting for the keyring itself happens outside
 * it.
 */
#include "model/KeyringCredentials.h"

#include "diagnostics/ViewerDiagnosticLog.h"
#include "diagnostics/ViewerModule.h"

#include <optional>

namespace parlor
{

namespace
{

// What the operations share; they hold it, so a task outlives the store that made it.
struct Line {
    OneShot<bool> ready;
    // Delivered once the newest operation has been handed to the module's store: the next one
    // waits for it, so that each takes its place in that store's line in call order.
    OneShot<bool> handedOn;
    bool opened = false;
    std::shared_ptr<CredentialStore> store;

    CredentialStore* keyring()
    {
        // Set before the attempt, so a module that fails to open is tried and logged once; later
        // operations find a null store.
        if (!opened) {
            opened = true;
            QString error;
            if (const KeychainModule* keychain = keychainModule(&error))
                store = keychain->makeStore();
            else
                diagLog(QStringLiteral("KEYCHAIN"), QStringLiteral("no_keyring error=") + error);
        }
        return store.get();
    }
};

QCoro::Task<std::optional<StoredViewerCredentials>> load(
    std::shared_ptr<Line> line, OneShot<bool> previous, OneShot<bool> mine)
{
    co_await previous;
    co_await line->ready;
    CredentialStore* keyring = line->keyring();
    // The task is kept rather than awaited at once: calling the store already gives it its place
    // in that store's line, so the next operation can be let through before the keyring answers.
    std::optional<QCoro::Task<std::optional<StoredViewerCredentials>>> loading;
    if (keyring)
        loading.emplace(keyring->load());
    // Delivered without a store too, otherwise every later operation would wait forever.
    mine.deliver(true);
    if (!loading)
        co_return std::nullopt;
    co_return co_await std::move(*loading);
}

// The shared path of save and remove. `operation` is held by value, so the id and password it
// captured last as long as the task.
QCoro::Task<void> change(std::shared_ptr<Line> line, OneShot<bool> previous, OneShot<bool> mine,
    std::function<QCoro::Task<void>(CredentialStore&)> operation)
{
    co_await previous;
    co_await line->ready;
    CredentialStore* keyring = line->keyring();
    std::optional<QCoro::Task<void>> changing;
    if (keyring)
        changing.emplace(operation(*keyring));
    mine.deliver(true);
    if (changing)
        co_await std::move(*changing);
}

class ModuleCredentialStore final : public CredentialStore
{
public:
    explicit ModuleCredentialStore(OneShot<bool> ready)
        : m_line(std::make_shared<Line>())
    {
        m_line->ready = std::move(ready);
        // The first operation has no predecessor, so this signal is delivered beforehand.
        m_line->handedOn.deliver(true);
    }

    QCoro::Task<std::optional<StoredViewerCredentials>> load() override
    {
        // A statement of its own: next() replaces `handedOn`, and the argument below must read the
        // new signal, or the operation would wait for itself.
        OneShot<bool> previous = next();
        return parlor::load(m_line, previous, m_line->handedOn);
    }
    QCoro::Task<void> save(QString id, QString password) override
    {
        OneShot<bool> previous = next();
        return change(m_line, previous, m_line->handedOn,
            [id = std::move(id), password = std::move(password)](
                CredentialStore& keyring) { return keyring.save(id, password); });
    }
    QCoro::Task<void> remove() override
    {
        OneShot<bool> previous = next();
        return change(
            m_line, previous, m_line->handedOn, [](CredentialStore& keyring) { return keyring.remove(); });
    }

private:
    // The hand-over of the operation before this one; this one's own becomes the newest.
    OneShot<bool> next() { return std::exchange(m_line->handedOn, OneShot<bool>()); }

    std::shared_ptr<Line> m_line;
};

} // namespace

const KeychainModule* keychainModule(QString* error)
{
    // The entry point hands back an untyped pointer, so the module must be built with the same
    // KeychainModule layout.
    return static_cast<const KeychainModule*>(openViewerModule(
        QStringLiteral("KEYCHAIN"), PARLORVINE_KEYCHAIN_MODULE_PATH, keychainModuleEntryPoint, error));
}

std::shared_ptr<CredentialStore> makeKeyringCredentialStore(OneShot<bool> ready)
{
    return std::make_shared<ModuleCredentialStore>(std::move(ready));
}

std::shared_ptr<CredentialStore> makeKeyringCredentialStore()
{
    OneShot<bool> now;
    now.deliver(true);
    return makeKeyringCredentialStore(now);
}

} // namespace parlor
