#pragma once

#include "platform/ApplicationBundle.h"
#include "platform/ApplicationMover.h"
#include "platform/UpdateUserDriver.h"

#include <QCoroTask>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>

#include <memory>

namespace parlor
{

// What the updater takes from the program.
struct UpdaterEnvironment {
    QString bundleRoot; // the running bundle, standardised
    BundleInfo bundle; // its bundle.ini
    qint64 processId = 0;
    // TLS for the feed and the download (the service's, so an extra CA of a test applies).
    QSslConfiguration tls;
    DetachedStarter startDetached;
    std::function<void()> terminate;
    // Returns once swapping the bundle cannot cut a session short (no session is connected).
    std::function<QCoro::Task<void>()> waitUntilIdle;
};

// The self-update: reads the feed, and for the newest item above the bundle's version asks the
// user driver, downloads the archive beside the bundle, checks its Ed25519 signature, unpacks
// it, checks the unpacked bundle.ini, swaps the bundle and relaunches. One check at a time per
// bundle, across processes (a lock file beside the bundle). Lives on the main thread.
class SelfUpdater : public QObject
{
    Q_OBJECT
public:
    SelfUpdater(UpdaterEnvironment environment, UpdateUserDriver& driver, QObject* parent = nullptr);
    ~SelfUpdater() override;

    // Checks the bundle's update settings: an https feed and a 32-byte Ed25519 key. Throws
    // ParlorError naming what is wrong.
    void start();

    // One check; failures go to the driver (shown only when an update was presented).
    QCoro::Task<void> checkForUpdates();

private:
    // Failures come back as texts (empty: none): a ParlorError thrown out of a coroutine is
    // destroyed twice by GCC 12.
    QCoro::Task<QByteArray> fetchFeed(QString* error);
    QCoro::Task<bool> download(const UpdateItem& item, const QString& file, QString* error);
    QCoro::Task<QString> install(const UpdateItem& item, const QString& archive, const QString& staging);
    QCoro::Task<void> acknowledge(std::function<void(std::function<void()>)> show);

    UpdaterEnvironment m_environment;
    UpdateUserDriver& m_driver;
    QNetworkAccessManager m_network;
    QByteArray m_publicKey;
    std::unique_ptr<QLockFile> m_lock;
    bool m_started = false;
};

} // namespace parlor
