#include "model/RecordingFileName.h"

#include <QDir>
#include <QFile>

namespace parlor
{

namespace
{

// Far more recordings than anyone starts in one second; past this the folder is not usable.
constexpr int maximumNameSuffix = 999;

} // namespace

namespace
{

// The user finds recordings by the wall-clock time they started, whatever zone the instant was
// handed in with.
QString nameStem(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

} // namespace

QString recordingFileName(const QDateTime& time)
{
    return nameStem(time) + QStringLiteral(".mp4");
}

QString reserveRecordingFile(const QString& folder, const QDateTime& time, QString* error)
{
    const QString stem = nameStem(time);
    const QDir directory(folder);
    QString lastError;
    for (int suffix = 0; suffix <= maximumNameSuffix; ++suffix) {
        const QString name
            = suffix == 0 ? stem + QStringLiteral(".mp4") : stem + QStringLiteral("_%1.mp4").arg(suffix);
        QFile file(directory.filePath(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file.fileName();
        lastError = file.errorString();
        if (!file.exists())
            break; // not a taken name: the folder itself refuses new files
    }
    if (error)
        *error = lastError.isEmpty() ? QStringLiteral("no free recording name") : lastError;
    return {};
}

} // namespace parlor
