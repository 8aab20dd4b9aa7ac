#include "direct/DirectTransportPreload.h"

#include "core/ParlorError.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "protocol/ParlorMessage.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QElapsedTimer>
#include <QPromise>
#include <QThreadPool>

#include <mutex>
#include <optional>

namespace parlor
{

QFuture<const DirectTransportModule*> preloadDirectTransportModule()
{
    static std::once_flag once;
    static QFuture<const DirectTransportModule*> loaded;
    // A caller arriving during the first call blocks until this body returns, so `loaded` is set
    // whenever it is read below. The body only queues the load and is quick.
    std::call_once(once, [] {
        auto promise = std::make_shared<QPromise<const DirectTransportModule*>>();
        promise->start();
        loaded = promise->future();
        // The global pool is waited for when the program ends, so a load still running then
        // finishes before the libraries it uses go away.
        QThreadPool::globalInstance()->start([promise] {
            QElapsedTimer timer;
            timer.start();
            const DirectTransportModule* module = directTransportModule();
            // Runs before the result is published, so whoever receives the module finds it
            // prepared, and the logged time covers both steps.
            if (module && module->prepare)
                module->prepare();
            ViewerDiagnosticLog::shared().log(QStringLiteral("DIRECT"),
                QStringLiteral("preloaded ok=%1 ms=%2").arg(module != nullptr).arg(timer.elapsed()));
            promise->addResult(module);
            promise->finish();
        });
    });
    return loaded;
}

namespace
{

// Moves once from waiting to settled, with a real transport in m_inner or with none. The members
// have no lock: calls and the settling must both happen on the main thread.
class PendingDirectTransport final : public DirectTransport,
                                     public std::enable_shared_from_this<PendingDirectTransport>
{
public:
    using Make = std::function<std::shared_ptr<DirectTransport>(const DirectTransportModule&)>;

    PendingDirectTransport(Make make, std::function<void()> unavailable)
        : m_make(std::move(make))
        , m_unavailable(std::move(unavailable))
    {
    }

    void watch(QFuture<const DirectTransportModule*> module)
    {
        std::weak_ptr<PendingDirectTransport> weak = shared_from_this();
        QObject* mainThread = QCoreApplication::instance();
        m_settled = module
                        .then(mainThread,
                            [weak](const DirectTransportModule* loaded) {
                                if (auto self = weak.lock())
                                    self->adopt(loaded);
                            })
                        .onCanceled(mainThread, [weak] {
                            if (auto self = weak.lock())
                                self->adopt(nullptr);
                        });
    }

    QCoro::Task<void> start(QString sessionCode) override
    {
        if (auto inner = m_inner) {
            co_await inner->start(std::move(sessionCode));
            co_return;
        }
        // One start is kept: a second during the load replaces the first. Once settled without a
        // transport, a start does nothing.
        if (!m_settledDone)
            m_pendingStart = std::move(sessionCode);
    }

    QCoro::Task<void> handleSignal(ParlorMessage message, QString sessionCode) override
    {
        if (!m_settledDone) {
            // Always ends: the load finishes, with a module or without.
            const auto keep = shared_from_this();
            // Ends after adopt has run, not merely after the load, so m_inner is decided on
            // resuming. `keep` also makes sure adopt still finds the object.
            co_await QFuture<void>(m_settled);
        }
        if (!m_inner)
            throw ParlorError(QStringLiteral("error.direct_unavailable"));
        co_await m_inner->handleSignal(std::move(message), std::move(sessionCode));
    }

    QCoro::Task<void> reset() override
    {
        // A start not yet run is forgotten, so the module's arrival does not revive a connect that
        // was reset. A later start can be remembered again.
        m_pendingStart.reset();
        if (auto inner = m_inner)
            co_await inner->reset();
    }

    bool sendControl(const ParlorMessage& message) override
    {
        // False until the real transport exists; control messages are not queued here.
        return m_inner && m_inner->sendControl(message);
    }
    bool sendFile(const ParlorMessage& message) override { return m_inner && m_inner->sendFile(message); }

    QCoro::Task<bool> fileRoom() override
    {
        if (auto inner = m_inner)
            co_return co_await inner->fileRoom();
        // The base class would answer true, but without a real transport sendFile cannot succeed,
        // so the message must take another road.
        co_return false;
    }

    // The policy's watch keeps a still screen's road by this: a stand-in that kept the default
    // would let the road go after the watch's time however lively the path.
    std::optional<double> farSideLastHeardAt() const override
    {
        return m_inner ? m_inner->farSideLastHeardAt() : std::nullopt;
    }

private:
    void adopt(const DirectTransportModule* module)
    {
        // Set first, so that a start made from within `unavailable` is not stored for a load
        // already over.
        m_settledDone = true;
        if (!module) {
            m_pendingStart.reset();
            if (m_unavailable)
                m_unavailable();
            return;
        }
        m_inner = m_make(*module);
        if (!m_inner)
            return;
        m_inner->onSignal = onSignal;
        m_inner->onVideoPacket = onVideoPacket;
        m_inner->onVideoFrame = onVideoFrame;
        m_inner->onControlMessage = onControlMessage;
        m_inner->onConnectionChanged = onConnectionChanged;
        m_inner->onRecoveryNeeded = onRecoveryNeeded;
        if (auto code = std::exchange(m_pendingStart, std::nullopt))
            startLate(m_inner, *code, onRecoveryNeeded);
    }

    // Nobody awaits this start any more: its failure is reported the way a later one is.
    static void startLate(std::shared_ptr<DirectTransport> inner, QString sessionCode,
        std::function<void(const QString&)> recover)
    {
        // Everything is passed as parameters, which the coroutine frame keeps. Captures would live
        // in the temporary lambda, gone before a suspended start resumes.
        [](std::shared_ptr<DirectTransport> transport, QString code,
            std::function<void(const QString&)> onFailure) -> QCoro::Task<void> {
            try {
                co_await transport->start(code);
            } catch (const std::exception& error) {
                ViewerDiagnosticLog::shared().log(QStringLiteral("P2P"),
                    QStringLiteral("start_failed error=") + QString::fromUtf8(error.what()));
                if (onFailure)
                    onFailure(QStringLiteral("offer_error"));
            }
        }(std::move(inner), std::move(sessionCode), std::move(recover));
    }

    Make m_make;
    std::function<void()> m_unavailable;
    // Finishes once adopt has run, or once the object was found gone.
    QFuture<void> m_settled;
    bool m_settledDone = false;
    std::optional<QString> m_pendingStart;
    std::shared_ptr<DirectTransport> m_inner;
};

} // namespace

std::shared_ptr<DirectTransport> makePreloadedDirectTransport(QFuture<const DirectTransportModule*> module,
    std::function<std::shared_ptr<DirectTransport>(const DirectTransportModule&)> make,
    std::function<void()> unavailable)
{
    if (module.isFinished()) {
        // A cancelled future is finished too but holds no result, so the count is checked before
        // asking for one.
        const DirectTransportModule* loaded = module.resultCount() > 0 ? module.result() : nullptr;
        if (loaded)
            return make(*loaded);
        if (unavailable)
            unavailable();
        return nullptr;
    }
    auto pending = std::make_shared<PendingDirectTransport>(std::move(make), std::move(unavailable));
    pending->watch(module);
    return pending;
}

} // namespace parlor
