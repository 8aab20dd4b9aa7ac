#pragma once

namespace parlor
{

class ViewerDiagnosticLog;

// Sends FFmpeg's own messages (av_log) to `log` as "FFMPEG" lines, warnings and worse only;
// nothing reaches stderr any more. Null puts FFmpeg's default (stderr) back. Process-wide, as
// av_log_set_callback is; any thread.
void routeFFmpegLogTo(ViewerDiagnosticLog* log);

} // namespace parlor
