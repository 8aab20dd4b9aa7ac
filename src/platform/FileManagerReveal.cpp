#include "platform/FileManagerReveal.h"

#include "diagnostics/ViewerDiagnosticLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUrl>

namespace parlor
{

namespace
{

// A file manager that takes the call answers within moments; one that is started by the bus for
// it may take a little longer.
constexpr int showItemsTimeoutMs = 5000;

} // namespace

void revealInFileManager(const QString& path, const std::function<void(const QString& folder)>& openFolder)
{
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << QStringList { QUrl::fromLocalFile(info.absoluteFilePath()).toString() } << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, showItemsTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder, openFolder] {
        watcher->deleteLater();
        if (watcher->isError()) {
            diagLog(QStringLiteral("REVEAL"),
                QStringLiteral("file_manager_unavailable error=") + watcher->error().name());
            openFolder(folder);
        }
    });
}

} // namespace parlor
