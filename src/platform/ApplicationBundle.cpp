/*
 * Finds an installed bundle from its executable's path, reads its bundle.ini and compares dotted
 * versions. The ini file marks a folder as a bundle: bundleRootOfExecutable checks only that it
 * exists, while readBundleInfo also demands an identifier. Both report failure as an empty
 * optional.
 */
#include "platform/ApplicationBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace parlor
{

namespace
{

// A bundle.ini is a handful of lines; anything larger is not ours.
constexpr qint64 maxBundleInfoBytes = 64 * 1024;

} // namespace

std::optional<BundleInfo> readBundleInfo(const QString& bundleRoot)
{
    QFile file(QDir(bundleRoot).filePath(QString::fromLatin1(bundleInfoFileName)));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxBundleInfoBytes)
        return std::nullopt;
    BundleInfo info;
    const QList<QByteArray> lines = file.read(maxBundleInfoBytes).split('\n');
    for (const QByteArray& rawLine : lines) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';') || line.startsWith(u'['))
            continue;
        // Only the first '=' splits the line, so a Base64 value that ends in '=' stays whole. A
        // line without '=' (-1) or with nothing before it (0) is skipped.
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // Sections are not tracked, so a key counts wherever it stands, and a repeated key keeps
        // its last value.
        if (key == QLatin1String("identifier"))
            info.identifier = value;
        else if (key == QLatin1String("version"))
            info.version = value;
        else if (key == QLatin1String("feed"))
            info.feed = value;
        else if (key == QLatin1String("publicKey"))
            info.publicKey = value;
    }
    if (info.identifier.isEmpty())
        return std::nullopt;
    return info;
}

std::optional<QString> bundleRootOfExecutable(const QString& executablePath)
{
    const QFileInfo executable(executablePath);
    const QString binFolder = executable.absolutePath();
    if (QFileInfo(binFolder).fileName() != QLatin1String("bin"))
        return std::nullopt;
    QString root = QDir::cleanPath(binFolder + QStringLiteral("/.."));
    // canonicalFilePath is empty for a path that does not exist; the cleaned path is kept then.
    const QString canonical = QFileInfo(root).canonicalFilePath();
    if (!canonical.isEmpty())
        root = canonical;
    if (!QFileInfo::exists(QDir(root).filePath(QString::fromLatin1(bundleInfoFileName))))
        return std::nullopt;
    return root;
}

QString bundleResourcePath(const QString& bundleRoot, const QString& name)
{
    return QDir(bundleRoot).filePath(QStringLiteral("share/parlorvine/") + name);
}

int compareVersions(const QString& left, const QString& right)
{
    const QStringList a = left.split(u'.');
    const QStringList b = right.split(u'.');
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        // Missing parts read as "0", so "1.2" equals "1.2.0".
        const QString x = i < a.size() ? a[i] : QStringLiteral("0");
        const QString y = i < b.size() ? b[i] : QStringLiteral("0");
        bool xNumber = false;
        bool yNumber = false;
        const qulonglong xValue = x.toULongLong(&xNumber);
        const qulonglong yValue = y.toULongLong(&yNumber);
        if (xNumber && yNumber) {
            if (xValue != yValue)
                return xValue < yValue ? -1 : 1;
            continue;
        }
        // A number ranks above text: "1.2.0" is greater than "1.2.beta", and so is plain "1.2". A
        // part too large for 64 bits fails the conversion and counts as text.
        if (xNumber != yNumber)
            return xNumber ? 1 : -1;
        if (const int order = x.compare(y); order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace parlor
