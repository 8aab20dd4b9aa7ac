/*
 * Wires the self-updater to the running program: its bundle, its TLS settings, a way to quit and a
 * test for idleness. The updater keeps to the user driver it is given, so the driver is made first
 * and, being declared first, destroyed last.
 */
#include "MacAutoUpdater.h"

#include "connection/ServiceEndpoint.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "model/Localization.h"
#include "model/ViewerModel.h"

#include <QCoreApplication>
#include <QPointer>

namespace parlor
{

MacAutoUpdater::MacAutoUpdater(
    const QString& bundleRoot, const BundleInfo& bundle, ViewerModel& model, QObject* parent)
    : QObject(parent)
    , m_userDriver(std::make_unique<ParlorvineUpdateUserDriver>(
          [](const QString& key) { return Localization::text(key); }, Clock::system()))
{
    UpdaterEnvironment environment;
    environment.bundleRoot = bundleRoot;
    environment.bundle = bundle;
    environment.processId = QCoreApplication::applicationPid();
    environment.tls = ServiceEndpoint::tlsConfiguration();
    environment.startDetached = detachedProcessStarter();
    environment.terminate
        = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    QPointer<ViewerModel> session(&model);
    // Asks once a second whether a session is connected, and also ends when the model is gone, so
    // a closed session view cannot hold it up forever.
    environment.waitUntilIdle = [session]() -> QCoro::Task<void> {
        while (session && session->session()->isSessionConnected())
            co_await sleepFor(Clock::system(), 1.0);
    };
    m_updater = std::make_unique<SelfUpdater>(std::move(environment), *m_userDriver);
}

MacAutoUpdater::~MacAutoUpdater() = default;

void MacAutoUpdater::startUpdater()
{
    try {
        m_updater->start();
    } catch (const ParlorError& error) {
        diagLog(QStringLiteral("UPDATE"), QStringLiteral("start_failed=") + error.description());
        return;
    }
    // Reached only when start did not throw.
    m_updater->checkForUpdates();
}

} // namespace parlor
