/*
 * Gathers FFmpeg's av_log messages per thread into whole lines and passes them to the log held in
 * one process-wide atomic pointer.
 */
#include "video/FFmpegLog.h"

#include "diagnostics/ViewerDiagnosticLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QByteArray>

#include <atomic>
#include <cstdarg>

namespace parlor
{

namespace
{

std::atomic<ViewerDiagnosticLog*> routedLog { nullptr };

const char* levelName(int level)
{
    // Lower numbers are more severe in FFmpeg, so this takes AV_LOG_PANIC (0) as well as
    // AV_LOG_FATAL (8).
    if (level <= AV_LOG_FATAL)
        return "fatal";
    return level <= AV_LOG_ERROR ? "error" : "warning";
}

void logCallback(void* context, int level, const char* format, va_list arguments)
{
    ViewerDiagnosticLog* log = routedLog.load();
    if (!log || level > AV_LOG_WARNING)
        return;
    // A message can arrive in pieces (no newline yet); the line goes out once it is whole.
    thread_local QByteArray pending;
    // Carried between calls so that the context prefix is written only where a line starts, not
    // before each piece.
    thread_local int printPrefix = 1;
    char piece[1024];
    av_log_format_line2(context, level, format, arguments, piece, sizeof piece, &printPrefix);
    pending += piece;
    if (!pending.endsWith('\n'))
        return;
    const QString line = QString::fromUtf8(pending).trimmed();
    pending.clear();
    // The level is that of the piece that ended the line.
    if (!line.isEmpty())
        log->log(QStringLiteral("FFMPEG"), QStringLiteral("level=%1 %2").arg(levelName(level), line));
}

} // namespace

void routeFFmpegLogTo(ViewerDiagnosticLog* log)
{
    // Stored before the callback is installed, so its first message already finds the log.
    routedLog.store(log);
    av_log_set_callback(log ? &logCallback : &av_log_default_callback);
}

} // namespace parlor
