#pragma once

#include <QString>

namespace parlor
{

class ViewerDiagnosticLog;

// The entry point every module of the viewer exports (by name, with C linkage): it takes the
// program's diagnostic log and returns the module's table of functions, null when it cannot work.
using ViewerModuleEntry = const void* (*)(ViewerDiagnosticLog* log);

// Opens one of the viewer's modules: shared libraries that hold what pulls in many system
// libraries (codecs, GStreamer, the sound server's client, libarchive, the keyring) and that the
// sign-in screen must not wait for. The installed bundle keeps them in lib/parlorvine beside bin/;
// tests and ./run find them where the build put them (`buildPath`). Loaded on the first call, from
// any thread; later calls answer at once. Never closed: what a module made may live until exit.
// Null when the module cannot be loaded or has no such entry point; `error` then says why (also
// logged once, with `tag`). PARLORVINE_MODULE_DIR, when set, is the only folder searched (tests
// point it at a folder without modules).
const void* openViewerModule(
    const QString& tag, const char* buildPath, const char* entryPoint, QString* error);

// The file name of the module built at `buildPath`, as the installed bundle holds it.
QString viewerModuleFileName(const char* buildPath);

// Makes `host` the log that ViewerDiagnosticLog::shared() returns. A module keeps its own copy of
// the log's code; its entry point hands it the program's log, so that its lines reach the reports.
void shareHostDiagnosticLog(ViewerDiagnosticLog* host);

} // namespace parlor
