/*
 * Resolves a module's entry function in a shared library and hands out the function table it
 * returns. openViewerModule keeps one result per entry point name in a process-wide map; on a miss
 * it calls open, which tries the paths from candidatePaths in turn and takes the first that yields
 * a table. Success and failure are both stored, so a later call gets the same table or the same
 * error text without touching the disk.
 */
#include "diagnostics/ViewerModule.h"

#include "diagnostics/ViewerDiagnosticLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <dlfcn.h>
#include <mutex>

namespace parlor
{

namespace
{

struct Opened {
    const void* table = nullptr;
    QString error;
};

QStringList candidatePaths(const char* buildPath)
{
    const QString fileName = viewerModuleFileName(buildPath);
    const QString overridden = qEnvironmentVariable("PARLORVINE_MODULE_DIR");
    if (!overridden.isEmpty())
        return { overridden + u'/' + fileName };
    QStringList paths;
    // applicationDirPath() needs a QCoreApplication; before one exists only the build path is
    // tried. The bundle's path goes first, so it wins when both files exist.
    if (QCoreApplication::instance())
        paths << QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/parlorvine/") + fileName;
    paths << QString::fromUtf8(buildPath);
    return paths;
}

Opened open(const QString& tag, const char* buildPath, const char* entryPoint)
{
    ViewerDiagnosticLog& log = ViewerDiagnosticLog::shared();
    QStringList failures;
    for (const QString& path : candidatePaths(buildPath)) {
        if (!QFileInfo::exists(path))
            continue;
        // Plain dlopen rather than QLibrary, whose registry of loaded libraries is never freed.
        void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        // A library that fails to load, a missing symbol and an entry function returning null all
        // end as a null table, and the loop goes on to the next path.
        const auto entry = handle ? reinterpret_cast<ViewerModuleEntry>(dlsym(handle, entryPoint)) : nullptr;
        if (const void* table = entry ? entry(&log) : nullptr) {
            log.log(tag, QStringLiteral("module_loaded path=") + path);
            return { table, {} };
        }
        const char* reason = dlerror();
        failures << (reason ? QString::fromLocal8Bit(reason) : path + QStringLiteral(": no entry point"));
    }
    Opened result;
    // An empty list means that no candidate file existed, since each one that did exist and failed
    // added a reason.
    result.error = failures.isEmpty() ? viewerModuleFileName(buildPath) + QStringLiteral(" not found")
                                      : failures.join(QStringLiteral("; "));
    log.log(tag, QStringLiteral("module_failed error=") + result.error);
    return result;
}

} // namespace

QString viewerModuleFileName(const char* buildPath)
{
    return QFileInfo(QString::fromUtf8(buildPath)).fileName();
}

const void* openViewerModule(
    const QString& tag, const char* buildPath, const char* entryPoint, QString* error)
{
    // One attempt per module for the life of the process: a failure stays a failure.
    static std::mutex mutex;
    static QHash<QByteArray, Opened> opened;
    // Held during the load too, so a second thread waits for the first result instead of loading
    // again. An entry function that called back into this function would deadlock.
    std::lock_guard lock(mutex);
    // The entry point name alone is the key: a later call with another buildPath still gets the
    // first result.
    const QByteArray key(entryPoint);
    auto found = opened.constFind(key);
    if (found == opened.cend())
        found = opened.insert(key, open(tag, buildPath, entryPoint));
    if (error)
        *error = found->error;
    return found->table;
}

} // namespace parlor
