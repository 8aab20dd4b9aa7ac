#include "video/VideoCodecs.h"

#include "diagnostics/ViewerDiagnosticLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>
#include <mutex>

namespace parlor
{

namespace
{

struct LoadedCodecs {
    const VideoCodecs* codecs = nullptr;
    QString error;
};

QStringList modulePaths()
{
    const QString fileName = QFileInfo(QStringLiteral(PARLORVINE_VIDEO_MODULE_PATH)).fileName();
    QStringList paths;
    if (QCoreApplication::instance()) {
        const QString appDir = QCoreApplication::applicationDirPath();
        // The installed bundle keeps it in lib/parlorvine beside bin/.
        paths << appDir + QStringLiteral("/../lib/parlorvine/") + fileName;
    }
    // Where the build put it: tests and ./run use the build tree.
    paths << QStringLiteral(PARLORVINE_VIDEO_MODULE_PATH);
    return paths;
}

LoadedCodecs load()
{
    ViewerDiagnosticLog& log = ViewerDiagnosticLog::shared();
    QStringList failures;
    for (const QString& path : modulePaths()) {
        if (!QFileInfo::exists(path))
            continue;
        // Never closed: sessions, decoders and writers made by it may live until exit. Plain
        // dlopen rather than QLibrary, whose registry of loaded libraries is never freed.
        void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        const auto entry
            = handle ? reinterpret_cast<VideoCodecsEntry>(dlsym(handle, videoCodecsEntryPoint)) : nullptr;
        if (const VideoCodecs* codecs = entry ? entry(&log) : nullptr) {
            log.log(QStringLiteral("VIDEO"), QStringLiteral("codec_module_loaded path=") + path);
            return { codecs, {} };
        }
        const char* reason = dlerror();
        failures << (reason ? QString::fromLocal8Bit(reason) : path + QStringLiteral(": no codecs"));
    }
    LoadedCodecs result;
    result.error = failures.isEmpty() ? QStringLiteral("video codec module not found")
                                      : failures.join(QStringLiteral("; "));
    log.log(QStringLiteral("VIDEO"), QStringLiteral("codec_module_failed error=") + result.error);
    return result;
}

} // namespace

const VideoCodecs* videoCodecs(QString* error)
{
    static std::once_flag once;
    static LoadedCodecs loaded;
    std::call_once(once, [] { loaded = load(); });
    if (error)
        *error = loaded.error;
    return loaded.codecs;
}

} // namespace parlor
