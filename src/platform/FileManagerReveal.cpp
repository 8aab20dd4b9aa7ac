#include "platform/FileManagerReveal.h"

#include "diagnostics/ViewerDiagnosticLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <csignal>

namespace parlor
{

namespace
{

// A file manager that takes the call answers within moments; one that is started by the bus for
// it may take a little longer.
constexpr int showItemsTimeoutMs = 5000;

} // namespace

void openFolderWithDefaultHandler(const QString& folder, const std::function<void(bool opened)>& finished)
{
    const auto fail = [finished](const QString& reason) {
        diagLog(QStringLiteral("REVEAL"), QStringLiteral("open_folder_failed reason=") + reason);
        finished(false);
    };
    // xdg-open is the desktops' common launcher; GLib's gio is there on desktops without it.
    QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    QStringList arguments { folder };
    if (launcher.isEmpty()) {
        launcher = QStandardPaths::findExecutable(QStringLiteral("gio"));
        arguments.prepend(QStringLiteral("open"));
    }
    if (launcher.isEmpty()) {
        fail(QStringLiteral("no_launcher"));
        return;
    }
    auto* process = new QProcess;
    process->setProgram(launcher);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The program's threads leave the termination signals to one thread of its own, and a child
    // would keep them blocked: the launcher, and the file manager it starts, take them as any
    // program does.
    process->setChildProcessModifier([] {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
    });
    QObject::connect(
        process, &QProcess::errorOccurred, process, [process, fail](QProcess::ProcessError error) {
            // A launcher that started ends with finished(); one that did not never does.
            if (error == QProcess::FailedToStart) {
                fail(QStringLiteral("launcher_not_started"));
                process->deleteLater();
            }
        });
    QObject::connect(process, &QProcess::finished, process,
        [process, fail, finished](int exitCode, QProcess::ExitStatus status) {
            if (status != QProcess::NormalExit || exitCode != 0)
                fail(QStringLiteral("launcher_exit_") + QString::number(exitCode));
            else
                finished(true);
            process->deleteLater();
        });
    process->start();
}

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
