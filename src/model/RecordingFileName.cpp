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

QString recordingFileName(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".mp4");
}

QString reserveRecordingFile(const QString& folder, const QDateTime& time, QString* error)
{
    const QString stem = time.toString(QStringLiteral("yyyyMMdd_HHmmss"));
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
