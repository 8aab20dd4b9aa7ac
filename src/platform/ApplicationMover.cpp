/*
 * Moves the program's bundle into the user's Applications folder and starts it from there. After
 * the user agrees, the bundle is copied to a hidden staging folder beside the destination and
 * checked on the pool, and only then renamed into place; an installed copy with the same
 * identifier is set aside first and restored if the swap fails. The relaunch leaves a shell
 * waiting for this process to exit, so terminate has to follow it. A failure on the way is logged
 * and presented, and the program stays where it is.
 */
#include "platform/ApplicationMover.h"

#include "core/PoolWork.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "platform/ApplicationBundle.h"
#include "platform/BundleCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <optional>
#include <sys/stat.h>

#include <QCoroFuture>

namespace parlor
{

namespace
{

const QString logTag = QStringLiteral("INSTALL");

void step(const MoveEnvironment& environment, InstallStep which)
{
    if (environment.beforeStep)
        environment.beforeStep(which);
}

// Renames without ever replacing: QFile::rename refuses an existing target, rename(2) would not.
void moveItem(const QString& from, const QString& to)
{
    // exists() follows links and is false for a dangling one, so the link itself is tested as
    // well.
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
        throw ParlorError(QStringLiteral("install.error_copy"), QStringLiteral("%1 exists").arg(to));
    if (!QDir().rename(from, to))
        throw ParlorError(QStringLiteral("install.error_copy"), QStringLiteral("cannot move %1").arg(from));
}

// QtConcurrent hands only QException subclasses back to the waiting side; our errors travel as
// values instead and are thrown again on the main thread.
std::optional<ParlorError> capture(const std::function<void()>& work)
{
    try {
        work();
    } catch (const ParlorError& error) {
        return error;
    } catch (const std::exception& error) {
        return ParlorError(QStringLiteral("install.error_copy"), QString::fromUtf8(error.what()));
    }
    return std::nullopt;
}

void rethrow(const std::optional<ParlorError>& error)
{
    if (error)
        throw *error;
}

// Gives the owner full access to the folder `path` and to every folder below it, links not
// followed: the entries of a folder an archive made read-only can then be removed.
void openFolders(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {
    };
    if (lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    // Widened before the listing below, because a folder its owner cannot read or enter would hide
    // its subfolders. A mode of 0555 becomes 0755.
    if ((status.st_mode & S_IRWXU) != S_IRWXU)
        chmod(name.constData(), (status.st_mode & 07777) | S_IRWXU);
    const QStringList folders = QDir(path).entryList(
        QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& folder : folders)
        openFolders(path + u'/' + folder);
}

} // namespace

// Failures are not reported, so a catch block can clean up with this and still rethrow the
// original error. An empty or missing path does nothing.
void removeQuietly(const QString& path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // isDir() follows links, so a link to a folder is told apart here: only the link is removed
    // and its target stays.
    if (info.isDir() && !info.isSymLink()) {
        openFolders(path);
        QDir(path).removeRecursively();
    } else if (info.exists() || info.isSymLink())
        QFile::remove(path);
}

// Stays in the destination's own folder so that a rename, not a second copy, can put the item in
// place. For "Applications/App" and ".installing-" the name is "Applications/.App.installing-"
// followed by a fresh UUID, which keeps it apart from leftovers of earlier runs.
QString hiddenSibling(const QString& destination, const char* kind)
{
    const QFileInfo info(destination);
    return QDir(info.absolutePath())
        .filePath(QLatin1Char('.') + info.fileName() + QLatin1String(kind)
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

QString userApplicationsFolder(const QString& homeFolder)
{
    return QDir::cleanPath(homeFolder + QStringLiteral("/Applications"));
}

// Compares text only, so both paths must be cleaned beforehand. The added slash keeps
// "/home/Applications2/App" out of "/home/Applications"; the folder itself does not count as
// inside.
bool isInsideFolder(const QString& path, const QString& folder)
{
    return path.startsWith(folder + QLatin1Char('/'));
}

QString relaunchScript()
{
    // kill -0 sends no signal and only tests whether process $1 is still there; exec then turns
    // the shell into the program $2.
    return QStringLiteral(R"(while kill -0 "$1" 2>/dev/null; do sleep 0.1; done; exec "$2")");
}

// Swaps by two renames, keeping the old bundle under a backup name until the new one is in place.
// Whichever rename fails, the staging copy is removed and the error goes on to the caller.
void replaceBundle(
    const QString& staging, const QString& destination, const std::function<void(InstallStep)>& beforeStep)
{
    const auto step = [&beforeStep](InstallStep which) {
        if (beforeStep)
            beforeStep(which);
    };
    const QString backup = hiddenSibling(destination, ".previous-");
    try {
        step(InstallStep::MoveAsideOld);
        moveItem(destination, backup);
    } catch (...) {
        removeQuietly(staging);
        throw;
    }
    try {
        step(InstallStep::ReplaceOld);
        moveItem(staging, destination);
    } catch (...) {
        // The destination name is vacant at this point, so the old bundle can take it back.
        QDir().rename(backup, destination);
        removeQuietly(staging);
        throw;
    }
    removeQuietly(backup);
}

// `source` and `destination` are references used across suspensions, so the caller's strings must
// outlive the task; moveToApplications keeps them as locals while it awaits.
QCoro::Task<void> installApplication(
    const QString& source, const QString& destination, MoveEnvironment environment)
{
    const QString staging = hiddenSibling(destination, ".installing-");
    try {
        // Each future in a variable of its own: GCC 12 destroys temporaries of a co_await
        // expression twice when they hold captures.
        const auto copyStep = [environment] { step(environment, InstallStep::CopyFile); };
        // The lambda owns copies of what it uses on the pool thread. copyStep is handed to that
        // thread too, so beforeStep must be callable off the main thread.
        QFuture<std::optional<ParlorError>> copying = runOnPool(
            [source, staging, copyStep] { return capture([&] { copyBundle(source, staging, copyStep); }); });
        const std::optional<ParlorError> copied = co_await copying;
        rethrow(copied);
        step(environment, InstallStep::Verify);
        QFuture<std::optional<ParlorError>> checking
            = runOnPool([source, staging] { return capture([&] { verifyBundleCopy(source, staging); }); });
        const std::optional<ParlorError> checked = co_await checking;
        rethrow(checked);
    } catch (...) {
        removeQuietly(staging);
        throw;
    }

    // Looked up after the copy, so an item that appeared meanwhile is seen. With nothing there,
    // one rename finishes the install.
    const QFileInfo existing(destination);
    if (!existing.exists() && !existing.isSymLink()) {
        try {
            step(environment, InstallStep::MoveIntoPlace);
            moveItem(staging, destination);
        } catch (...) {
            removeQuietly(staging);
            throw;
        }
        co_return;
    }

    // An item of that name belongs to us only when it says so: an unreadable or foreign one is
    // never replaced (two absent identifiers are not a match).
    const std::optional<BundleInfo> installed = readBundleInfo(destination);
    if (!installed || environment.identifier.isEmpty() || installed->identifier != environment.identifier) {
        removeQuietly(staging);
        throw ParlorError(QStringLiteral("install.error_exists"), QFileInfo(destination).fileName());
    }

    replaceBundle(staging, destination, environment.beforeStep);
}

void relaunch(const QString& installedBundle, qint64 processId, const DetachedStarter& startDetached)
{
    const QString executable = QDir(installedBundle).filePath(QString::fromLatin1(bundleExecutablePath));
    QString error;
    // With sh -c the first argument after the script becomes $0, which makes the process id $1 and
    // the executable $2.
    const QStringList arguments { QStringLiteral("-c"), relaunchScript(),
        QStringLiteral("ParlorvineRelaunch"), QString::number(processId), executable };
    if (!startDetached(QStringLiteral("/bin/sh"), arguments, &error))
        throw ParlorError(QStringLiteral("install.error_relaunch"), error);
}

DetachedStarter detachedProcessStarter()
{
    // `error` must not be null. It receives just the program's path, as the bool from
    // startDetached gives no reason.
    return [](const QString& program, const QStringList& arguments, QString* error) {
        if (QProcess::startDetached(program, arguments))
            return true;
        *error = program;
        return false;
    };
}

QCoro::Task<MoveOutcome> moveToApplications(MoveEnvironment environment)
{
    if (environment.bundleRoot.isEmpty())
        co_return MoveOutcome::StaysInPlace;
    const QString current = QDir::cleanPath(environment.bundleRoot);
    const QString applications = userApplicationsFolder(environment.homeFolder);
    if (isInsideFolder(current, applications))
        co_return MoveOutcome::AlreadyInApplications;

    if (!co_await environment.askToMove())
        co_return MoveOutcome::StaysInPlace;

    const QString destination = QDir(applications).filePath(QFileInfo(current).fileName());
    // A catch handler cannot contain co_await, so the error is kept here and presented after the
    // try block.
    std::optional<ParlorError> failure;
    try {
        if (!QDir().mkpath(applications))
            throw ParlorError(
                QStringLiteral("install.error_copy"), QStringLiteral("cannot create %1").arg(applications));
        co_await installApplication(current, destination, environment);
        step(environment, InstallStep::Relaunch);
        relaunch(destination, environment.processId, environment.startDetached);
    } catch (const ParlorError& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = ParlorError(QStringLiteral("install.error_copy"), QString::fromUtf8(error.what()));
    }
    if (failure) {
        diagLog(logTag,
            QStringLiteral("move_failed key=") + failure->localizationKey() + QStringLiteral(" error=")
                + failure->description());
        co_await environment.presentMoveFailure(*failure);
        co_return MoveOutcome::StaysInPlace;
    }
    diagLog(logTag, QStringLiteral("moved relaunch=started"));
    // Comes after the relaunch shell has started, which polls until this process is gone before it
    // opens the moved program.
    environment.terminate();
    co_return MoveOutcome::Relaunching;
}

} // namespace parlor
