#pragma once

#include "core/ParlorError.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

namespace parlor
{

// Where a launch stands after the offer to move into the Applications folder.
enum class MoveOutcome {
    AlreadyInApplications = 0, // runs from inside ~/Applications: updates may run
    StaysInPlace = 1, // declined, not a bundle, or the move failed and was reported
    Relaunching = 2, // copied; the copy starts once this process has ended, which is asked to quit
};

// The steps of an installation, named so that a test can make each one fail.
enum class InstallStep { CopyFile, Verify, MoveIntoPlace, MoveAsideOld, ReplaceOld, Relaunch };

// What the move takes from its surroundings. Tests replace every member; the program fills them
// from the running process, QML alerts and QProcess.
struct MoveEnvironment {
    // The running bundle, standardised; empty when the program does not run from a bundle (a
    // build tree), which never moves.
    QString bundleRoot;
    // The running bundle's identifier (from its bundle.ini).
    QString identifier;
    QString homeFolder;
    qint64 processId = 0;
    // The modal offer: true when the user chose to move.
    std::function<QCoro::Task<bool>()> askToMove;
    // The modal failure alert, with the failure's text (filled into the alert's message).
    std::function<QCoro::Task<void>(const ParlorError& failure)> presentMoveFailure;
    // Starts a process that outlives this one; false with `error` filled when it cannot start.
    std::function<bool(const QString& program, const QStringList& arguments, QString* error)> startDetached;
    // Asks the application to quit.
    std::function<void()> terminate;
    // Called before each step (on the copying thread for CopyFile); throwing fails the step.
    std::function<void(InstallStep)> beforeStep;
};

// The user's Applications folder, "<home>/Applications".
QString userApplicationsFolder(const QString& homeFolder);

// Whether `path` lies inside the folder (a plain prefix test with the folder's "/").
bool isInsideFolder(const QString& path, const QString& folder);

// Offers the move and carries it out. Never throws: failures are presented and give
// StaysInPlace. Runs on the main thread; the copy and its check run on a worker.
QCoro::Task<MoveOutcome> moveToApplications(MoveEnvironment environment);

// Installs a copy of `source` at `destination`: copies into a hidden staging folder beside it,
// checks every copied file against the original (SHA-256 and mode), and moves it into place,
// replacing an existing copy only when both carry the same identifier. Nothing is left behind
// on failure: the staging folder is removed and a replaced copy is put back. Throws ParlorError.
QCoro::Task<void> installApplication(
    const QString& source, const QString& destination, MoveEnvironment environment);

// Puts the folder `staging` in the place of the existing `destination`: the old folder moves
// aside to a hidden backup beside it, comes back when the swap fails and is removed after it.
// `staging` is removed on failure. Throws ParlorError.
void replaceBundle(const QString& staging, const QString& destination,
    const std::function<void(InstallStep)>& beforeStep = {});

// Removes a file, link or folder (with its contents, also those of folders without write
// permission) if it is there; failures are ignored.
void removeQuietly(const QString& path);

// A hidden item beside `destination` named "." + its name + `kind` + a new upper-case UUID.
QString hiddenSibling(const QString& destination, const char* kind);

// Starts `/bin/sh` waiting for the process `processId` to end and then executing the bundle's
// executable. Throws ParlorError "install.error_relaunch" when it cannot be started.
using DetachedStarter
    = std::function<bool(const QString& program, const QStringList& arguments, QString* error)>;
void relaunch(const QString& installedBundle, qint64 processId, const DetachedStarter& startDetached);

// The program's starter: QProcess::startDetached, the program's path as the error.
DetachedStarter detachedProcessStarter();

// The shell script of the relaunch: $1 the process to wait for, $2 the executable to start.
QString relaunchScript();

} // namespace parlor
