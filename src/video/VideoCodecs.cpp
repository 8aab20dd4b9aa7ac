#include "video/VideoCodecs.h"

#include "diagnostics/ViewerDiagnosticLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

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
        // Never unloaded: sessions, decoders and writers made by it may live until exit.
        QLibrary library(path);
        library.setLoadHints(QLibrary::PreventUnloadHint);
        const auto entry = reinterpret_cast<VideoCodecsEntry>(library.resolve(videoCodecsEntryPoint));
        if (const VideoCodecs* codecs = entry ? entry(&log) : nullptr) {
            log.log(QStringLiteral("VIDEO"), QStringLiteral("codec_module_loaded path=") + path);
            return { codecs, {} };
        }
        failures << library.errorString();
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
