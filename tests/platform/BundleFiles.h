/*
 * Writes the files of a test's folder tree and turns a tree into a map that can be compared. Keys
 * are relative paths and values hold mode plus content hash or link target, so trees in different
 * places compare equal when their items agree.
 */
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

namespace parlor::test
{

// Writes a file of a test's bundle, making its folders; `permissions` replace the default ones.
inline void writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Ends this function on failure, not the calling test, which goes on with the file missing.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    // Set after writing, so a read-only mode cannot get in the way.
    if (permissions)
        file.setPermissions(permissions);
}

// Everything under a folder, links not followed: relative path -> mode and content hash (or link
// target).
inline std::map<std::string, std::string> snapshot(const QString& root)
{
    std::map<std::string, std::string> items;
    // System brings in broken links and pipes.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        struct stat status {
        };
        // lstat describes a link itself; st_mode includes the kind, as in "100750".
        lstat(QFile::encodeName(path).constData(), &status);
        QString description = QString::number(status.st_mode, 8);
        // Asked first, since isFile follows links.
        if (info.isSymLink()) {
            description += " -> "
                + QString::fromStdString(std::filesystem::read_symlink(path.toStdString()).string());
        } else if (info.isFile()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                description
                    += " " + QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
        }
        items[QDir(root).relativeFilePath(path).toStdString()] = description.toStdString();
    }
    return items;
}

} // namespace parlor::test
