#include "archive/ArchiveModule.h"

#include "core/ParlorError.h"
#include "platform/ApplicationMover.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace parlor
{

namespace
{

// A bundle holds a few dozen files; a bomb of millions of entries is refused early.
constexpr int maxArchiveEntries = 100'000;

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

[[noreturn]] void fail(const QString& reason)
{
    throw ParlorError(QStringLiteral("update.failed"), reason);
}

QString archiveError(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("archive error");
}

void unpackEntries(archive& reader, archive& writer, const QString& root, qint64 total,
    const std::function<void(double)>& progress)
{
    archive_entry* entry = nullptr;
    int entries = 0;
    for (;;) {
        const int status = archive_read_next_header(&reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            fail(archiveError(&reader));
        if (++entries > maxArchiveEntries)
            fail(QStringLiteral("too many entries"));
        const char* name = archive_entry_pathname(entry);
        if (!name || !*name)
            fail(QStringLiteral("an entry without a name"));
        // Before the type: a tar hard link has no file type of its own.
        if (archive_entry_hardlink(entry))
            fail(QStringLiteral("a hard link: %1").arg(QString::fromUtf8(name)));
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            fail(QStringLiteral("an entry that is not a file, folder or link: %1")
                     .arg(QString::fromUtf8(name)));
        // An entry lands below the destination or nowhere: absolute names and ".." are refused
        // here (libarchive's own absolute-path check cannot be used once the destination is
        // prefixed), links on the way by libarchive.
        const QString relative = QString::fromUtf8(name);
        if (relative.startsWith(u'/') || relative.split(u'/').contains(QStringLiteral("..")))
            fail(QStringLiteral("an entry outside the bundle: %1").arg(relative));
        const QByteArray target = QFile::encodeName(root + u'/' + relative);
        archive_entry_set_pathname(entry, target.constData());
        if (archive_write_header(&writer, entry) != ARCHIVE_OK)
            fail(archiveError(&writer));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int read = archive_read_data_block(&reader, &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            if (read != ARCHIVE_OK)
                fail(archiveError(&reader));
            if (archive_write_data_block(&writer, block, size, offset) != ARCHIVE_OK)
                fail(archiveError(&writer));
        }
        if (archive_write_finish_entry(&writer) != ARCHIVE_OK)
            fail(archiveError(&writer));
        if (progress)
            progress(std::min(1.0, double(archive_filter_bytes(&reader, -1)) / double(total)));
    }
    if (archive_write_close(&writer) != ARCHIVE_OK)
        fail(archiveError(&writer));
}

} // namespace

void extractUpdateArchiveWithLibarchive(
    const QString& archivePath, const QString& destination, const std::function<void(double)>& progress)
{
    ReadArchive reader(archive_read_new(), archive_read_free);
    WriteArchive writer(archive_write_disk_new(), archive_write_free);
    if (!reader || !writer)
        fail(QStringLiteral("out of memory"));
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_write_disk_set_options(writer.get(),
        ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS
            | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);

    QFile input(archivePath);
    if (!input.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot open the download"));
    const qint64 total = std::max<qint64>(input.size(), 1);
    const QByteArray path = QFile::encodeName(archivePath);
    if (archive_read_open_filename(reader.get(), path.constData(), 1 << 16) != ARCHIVE_OK)
        fail(archiveError(reader.get()));
    if (!QDir().mkdir(destination))
        fail(QStringLiteral("cannot create %1").arg(destination));
    try {
        // Entries are written below the destination's real path: libarchive's link check looks
        // at every part of the path, also those above the destination.
        unpackEntries(*reader, *writer, QFileInfo(destination).canonicalFilePath(), total, progress);
    } catch (...) {
        // Nothing of a refused or broken archive stays. The writer is closed first: libarchive
        // gives the folders their modes only then, and the removal has to see those.
        writer.reset();
        removeQuietly(destination);
        throw;
    }
}

} // namespace parlor
