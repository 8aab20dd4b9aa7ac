#include "platform/DesktopEntry.h"

#include "platform/ApplicationBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace parlor
{

namespace
{

// An Exec argument in double quotes: '"', '`', '$' and '\' take a backslash inside the quotes,
// '%' is doubled (field codes), and then the whole value escapes its backslashes once more, as
// every string value of a desktop entry does.
QString quotedExecArgument(const QString& argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    return quoted.replace(u'\\', QStringLiteral("\\\\"));
}

// Other string values escape backslashes and line breaks.
QString escapedValue(QString value)
{
    return value.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\r', QStringLiteral("\\r"))
        .replace(u'\t', QStringLiteral("\\t"));
}

} // namespace

QString desktopEntryText(const QString& executable, const QString& icon)
{
    // The same template serves the install rules (cmake --install) and the copy written here.
    QFile templateFile(QStringLiteral(":/app.parlorvine.viewer.desktop.in"));
    if (!templateFile.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(templateFile.readAll())
        .replace(QStringLiteral("@EXEC@"), quotedExecArgument(executable))
        .replace(QStringLiteral("@TRYEXEC@"), escapedValue(executable))
        .replace(QStringLiteral("@ICON@"), escapedValue(icon));
}

bool installUserDesktopEntry(const QString& bundleRoot, const QString& dataHome)
{
    const QDir applications(QDir(dataHome).filePath(QStringLiteral("applications")));
    if (!QDir().mkpath(applications.path()))
        return false;
    const QString executable = QDir(bundleRoot).filePath(QString::fromLatin1(bundleExecutablePath));
    // The theme's icons go where the desktop looks for the user's own; a bundle without them
    // names its one image by path.
    const QString iconFile = QString::fromLatin1(desktopEntryName) + QStringLiteral(".png");
    const QDir bundleTheme(QDir(bundleRoot).filePath(QStringLiteral("share/icons/hicolor")));
    const QDir userTheme(QDir(dataHome).filePath(QStringLiteral("icons/hicolor")));
    bool themed = false;
    for (const QString& size : bundleTheme.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString source = bundleTheme.filePath(size + QStringLiteral("/apps/") + iconFile);
        if (!QFileInfo::exists(source))
            continue;
        const QString target = userTheme.filePath(size + QStringLiteral("/apps/") + iconFile);
        if (!QDir().mkpath(QFileInfo(target).path()))
            return false;
        QFile::remove(target);
        if (!QFile::copy(source, target))
            return false;
        themed = true;
    }
    const QString icon = themed ? QString::fromLatin1(desktopEntryName)
                                : bundleResourcePath(bundleRoot, QStringLiteral("Parlorvine.png"));
    const QString text = desktopEntryText(executable, icon);
    QSaveFile file(applications.filePath(QString::fromLatin1(desktopEntryFileName)));
    if (text.isEmpty() || !file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

} // namespace parlor
