/*
 * Packs the contents of a folder into a new zip in the temporary directory and returns its path.
 * One libarchive handle, opened by zipFolderWithLibarchive, takes everything in order: Packer
 * walks the tree depth first, writing each item's header and then its content or its children.
 * Failures are thrown as PackingFailed from any depth to a single catch, which turns them into the
 * error text; the unfinished zip is then removed and an empty string returned.
 */
#include "archive/ArchiveModule.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <archive.h>
#include <archive_entry.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace parlor
{

namespace
{

struct ArchiveFree {
    void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;
using EntryPtr = std::unique_ptr<archive_entry, EntryFree>;

struct PackingFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws libarchive's own message; it may be null, which std::runtime_error cannot take, so an
// empty text stands in.
[[noreturn]] void failWith(archive* handle)
{
    const char* text = archive_error_string(handle);
    throw PackingFailed(text ? text : "");
}

// Call straight after the failed system call, before anything else can change errno.
[[noreturn]] void failWithErrno(const QString& path)
{
    throw PackingFailed(
        (QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + path).toStdString());
}

// The names in a folder, sorted. Read here rather than through QDir, which lists a folder it
// cannot read, or one gone meanwhile, as empty: its files would be left out without a word. The
// folder is closed again before its children are packed, so depth costs no descriptors.
QStringList childNames(const QString& directory)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(
        ::opendir(QFile::encodeName(directory).constData()), ::closedir);
    if (!listing)
        failWithErrno(directory);
    QStringList names;
    for (;;) {
        // readdir returns null both at the end and on an error. Only errno tells them apart, so it
        // is cleared before each call and checked after the loop.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (!entry)
            break;
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    if (errno != 0)
        failWithErrno(directory);
    // readdir gives no fixed order; sorting makes the order of entries depend on the names alone.
    names.sort();
    return names;
}

constexpr qsizetype kCopyBytes = 1'048'576;

// Recurses between addChildren and addItem, carrying two names side by side: the path on disk and
// the entry name inside the zip. The handle is borrowed and must outlive the packer.
class Packer
{
public:
    Packer(archive* handle)
        : m_archive(handle)
    {
    }

    // The prefix is empty or ends in a slash: with "a/" the child "b" becomes "a/b".
    void addChildren(const QString& directory, const QString& prefix)
    {
        const QStringList names = childNames(directory);
        for (const QString& name : names)
            addItem(directory + QLatin1Char('/') + name, prefix + name);
    }

private:
    void addItem(const QString& path, const QString& entryName)
    {
        const QByteArray local = QFile::encodeName(path);
        struct stat info {
        };
        // lstat describes a link itself, not its target, so links are stored as links and one
        // pointing to a parent folder cannot make the walk endless.
        if (::lstat(local.constData(), &info) != 0)
            failWithErrno(path);
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode))
            return; // sockets, FIFOs and devices have no content to send
        EntryPtr entry(archive_entry_new());
        archive_entry_copy_stat(entry.get(), &info);
        archive_entry_set_pathname_utf8(
            entry.get(), (S_ISDIR(info.st_mode) ? entryName + QLatin1Char('/') : entryName).toUtf8());
        if (S_ISLNK(info.st_mode)) {
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            // readlink adds no terminator; the length it returns marks the end of the target.
            const ssize_t length = ::readlink(local.constData(), target.data(), size_t(target.size()));
            if (length < 0)
                failWithErrno(path);
            target.truncate(length);
            archive_entry_set_symlink_utf8(entry.get(), QFile::decodeName(target).toUtf8());
            archive_entry_set_size(entry.get(), 0);
        } else if (S_ISDIR(info.st_mode)) {
            // The size lstat reports for a folder is not content, and no data follows this header.
            archive_entry_set_size(entry.get(), 0);
        }
        if (archive_write_header(m_archive, entry.get()) != ARCHIVE_OK)
            failWith(m_archive);
        if (S_ISREG(info.st_mode))
            copyContent(path, info.st_size);
        else if (S_ISDIR(info.st_mode))
            addChildren(path, entryName + QLatin1Char('/'));
    }

    // Writes exactly the size already announced in the header. A file that grows meanwhile is cut
    // there; one that shrinks fails the packing. With full reads, 2,500,000 bytes go out as
    // 1,048,576, 1,048,576 and 402,848.
    void copyContent(const QString& path, qint64 size)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw PackingFailed((file.errorString() + QStringLiteral(": ") + path).toStdString());
        QByteArray buffer(kCopyBytes, Qt::Uninitialized);
        qint64 left = size;
        while (left > 0) {
            const qint64 count = file.read(buffer.data(), std::min<qint64>(left, buffer.size()));
            if (count < 0)
                throw PackingFailed((file.errorString() + QStringLiteral(": ") + path).toStdString());
            if (count == 0)
                throw PackingFailed(("file shrank while it was packed: " + path).toStdString());
            if (archive_write_data(m_archive, buffer.constData(), size_t(count)) < 0)
                failWith(m_archive);
            left -= count;
        }
    }

    archive* m_archive;
};

} // namespace

// On success the zip is left for the caller; `error` is written only on failure and must then
// point to a string.
QString zipFolderWithLibarchive(const QString& folder, QString* error)
{
    const QString archivePath
        = QDir(QDir::tempPath())
              .filePath(QStringLiteral("Parlorvine-")
                  + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".zip"));
    try {
        ArchivePtr handle(archive_write_new());
        if (!handle)
            throw PackingFailed("libarchive could not start");
        if (archive_write_set_format_zip(handle.get()) != ARCHIVE_OK
            || archive_write_set_options(
                   handle.get(), "zip:compression=deflate,zip:zip64,zip:hdrcharset=UTF-8")
                != ARCHIVE_OK
            || archive_write_open_filename(handle.get(), QFile::encodeName(archivePath).constData())
                != ARCHIVE_OK)
            failWith(handle.get());
        // The empty prefix keeps the folder's own name out of the zip: its children stand at the
        // top level.
        Packer(handle.get()).addChildren(folder, QString());
        // Closing writes the zip's central directory, so a full disk may show only here; the
        // deleter ignores the result.
        if (archive_write_close(handle.get()) != ARCHIVE_OK)
            failWith(handle.get());
        return archivePath;
    } catch (const PackingFailed& failure) {
        *error = QString::fromUtf8(failure.what()).trimmed();
    }
    // The handle was freed as the exception left the try block, so the file is already closed
    // here.
    QFile::remove(archivePath);
    return {};
}

} // namespace parlor
