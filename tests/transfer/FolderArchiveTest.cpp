#include "transfer/FolderArchive.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>

namespace parlor
{
namespace
{

struct Entry {
    char kind; // 'f' file, 'd' folder, 'l' link
    QByteArray content; // a file's bytes, a link's target
};

// Reads an archive back with libarchive's reader: entry name (UTF-8) -> entry.
std::map<QString, Entry> readArchive(const QString& path, QStringList* formats)
{
    std::map<QString, Entry> entries;
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    EXPECT_EQ(archive_read_open_filename(reader, QFile::encodeName(path).constData(), 65536), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        const QString name = QString::fromUtf8(archive_entry_pathname_utf8(entry));
        *formats << QString::fromUtf8(archive_format_name(reader));
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            entries[name] = { 'l', QByteArray(archive_entry_symlink_utf8(entry)) };
        } else if (type == AE_IFDIR) {
            entries[name] = { 'd', {} };
        } else {
            QByteArray content;
            char buffer[65536];
            for (la_ssize_t n; (n = archive_read_data(reader, buffer, sizeof buffer)) > 0;)
                content.append(buffer, n);
            entries[name] = { 'f', content };
        }
    }
    archive_read_free(reader);
    return entries;
}

// A user and group no account has: the probe runs as them when the tests run as root.
constexpr int kThrowawayId = 61'237;

TEST(ZipFolder, KeepsContentsEmptyFoldersLinksAndUnicodeNamesAndSkipsSpecialFiles)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath("Folder");
    ASSERT_TRUE(QDir().mkpath(folder + "/empty"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Ünïcødé 文件")));
    QByteArray big(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 % 253);
    for (const auto& [name, content] : std::map<QString, QByteArray> {
             { "a.txt", "alpha" }, { QStringLiteral("Ünïcødé 文件/ß.bin"), big }, { ".hidden", "" } }) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(folder + "/link").constData()), 0);
    ASSERT_EQ(::symlink("/nowhere/at/all", QFile::encodeName(folder + "/dangling").constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/fifo").constData(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(folder + "/sock");
    ASSERT_LT(socketPath.size(), int(sizeof address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    QString error;
    const QString archive = zipFolder(folder, &error);
    ::close(sock);
    ASSERT_FALSE(archive.isEmpty()) << error.toStdString();
    EXPECT_TRUE(QFileInfo(archive).fileName().startsWith("Parlorvine-"));
    EXPECT_EQ(QFileInfo(archive).absolutePath(), QDir(QDir::tempPath()).absolutePath());

    QStringList formats;
    const auto entries = readArchive(archive, &formats);
    QFile::remove(archive);
    QStringList names;
    for (const auto& [name, entry] : entries)
        names << name;
    EXPECT_EQ(names,
        QStringList({ ".hidden", "a.txt", "dangling", "empty/", "link", QStringLiteral("Ünïcødé 文件/"),
            QStringLiteral("Ünïcødé 文件/ß.bin") }));
    EXPECT_EQ(entries.at("a.txt").content, "alpha");
    EXPECT_EQ(entries.at(QStringLiteral("Ünïcødé 文件/ß.bin")).content, big);
    EXPECT_EQ(entries.at("link").kind, 'l');
    EXPECT_EQ(entries.at("link").content, "a.txt");
    EXPECT_EQ(entries.at("dangling").content, "/nowhere/at/all");
    EXPECT_EQ(entries.at("empty/").kind, 'd');
    for (const QString& format : formats)
        EXPECT_TRUE(format.startsWith("ZIP")) << format.toStdString();
}

// Root reads unreadable files and folders, and the tests often run as root: the packing runs in a
// probe as a user of its own then, with copies of the probe and of the archive module that the
// permissions of the build folder (or of any folder above it, a home only its owner may enter)
// cannot hide. A folder that cannot be read must fail as a file does, not go out as an empty one.
TEST(ZipFolder, AFailureNamesItsCauseAndLeavesNoArchive)
{
    const struct {
        const char* name;
        const char* locked; // made unreadable inside the folder
        bool isFolder;
    } cases[] = { { "unreadable file", "locked.txt", false }, { "unreadable folder", "locked", true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString folder = root.filePath("Folder");
        const QString temporary = root.filePath("tmp");
        ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(temporary));
        const QString locked = folder + "/" + c.locked;
        if (c.isFolder)
            ASSERT_TRUE(QDir().mkpath(locked));
        QFile secret(c.isFolder ? locked + "/secret.txt" : locked);
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("secret");
        secret.close();
        const QString probe = root.filePath("zip_folder_probe");
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZIP_FOLDER_PROBE), probe));
        const QString modules = root.filePath("modules");
        const QString module = modules + "/" + QFileInfo(QStringLiteral(ARCHIVE_IO_MODULE)).fileName();
        ASSERT_TRUE(QDir().mkpath(modules) && QFile::copy(QStringLiteral(ARCHIVE_IO_MODULE), module));
        for (const auto& [path, mode] : std::map<QString, mode_t> { { root.path(), 0755 }, { folder, 0755 },
                 { temporary, 0777 }, { probe, 0755 }, { modules, 0755 }, { module, 0755 }, { locked, 0 } })
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();

        QProcess packing;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", temporary);
        environment.insert("PARLORVINE_MODULE_DIR", modules);
        packing.setProcessEnvironment(environment);
        packing.setProcessChannelMode(QProcess::MergedChannels);
        if (::geteuid() == 0) {
            const QString user = QString::number(kThrowawayId);
            packing.start(
                "setpriv", { "--reuid=" + user, "--regid=" + user, "--clear-groups", probe, folder });
        } else {
            packing.start(probe, { folder });
        }
        ASSERT_TRUE(packing.waitForFinished(60'000))
            << "the probe did not end: " << packing.errorString().toStdString();
        const QString said = QString::fromLocal8Bit(packing.readAll());
        // Removable again by the temporary folder's clean-up.
        ::chmod(QFile::encodeName(locked).constData(), 0700);
        EXPECT_EQ(packing.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(packing.exitCode(), 1) << "the locked item was packed: " << said.toStdString();
        EXPECT_TRUE(said.contains(c.locked)) << said.toStdString();
        EXPECT_EQ(QDir(temporary)
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                      .join(", ")
                      .toStdString(),
            "");
    }
}

// A folder gone before its packing began is no empty folder.
TEST(ZipFolder, AFolderGoneMeanwhileFails)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QString error;
    EXPECT_EQ(zipFolder(root.filePath("gone"), &error), QString());
    EXPECT_TRUE(error.contains("No such file")) << error.toStdString();
}

TEST(ZipFolder, AnArchiveThatCannotBeWrittenGivesLibarchivesText)
{
    QTemporaryDir root;
    const QString folder = root.filePath("Folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    // A temporary "folder" that is a file: no archive can be made inside it, not even by root.
    QFile notAFolder(root.filePath("not-a-folder"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(notAFolder.fileName()));
    QString error;
    const QString archive = zipFolder(folder, &error);
    qputenv("TMPDIR", oldTemp);
    EXPECT_TRUE(archive.isEmpty());
    EXPECT_TRUE(error.startsWith("Failed to open")) << error.toStdString(); // libarchive's words
}

} // namespace
} // namespace parlor
