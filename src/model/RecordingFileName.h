#pragma once

#include <QDateTime>
#include <QString>

namespace parlor
{

// The name of a recording started at `time`, in local time: "yyyyMMdd_HHmmss.mp4".
QString recordingFileName(const QDateTime& time);

// Creates an empty file for a recording started at `time` in `folder` and returns its path:
// "yyyyMMdd_HHmmss.mp4", or "yyyyMMdd_HHmmss_1.mp4", "_2", ... when that name is taken. The
// file is created exclusively, so a name is never handed out twice and an existing recording is
// never overwritten. Empty, with `error` filled, when no file could be created.
QString reserveRecordingFile(const QString& folder, const QDateTime& time, QString* error = nullptr);

} // namespace parlor
