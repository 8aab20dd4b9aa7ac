/*
 * Builds small tar archives, unpacks them with extractUpdateArchive and compares what is then on
 * disk. The fixture gives each test its own temporary root with the archive, an outside folder
 * holding a victim file, and the path of a staging folder that does not exist yet. Its unpack()
 * writes the archive, records the root's listing and turns a ParlorError into text. After a
 * refusal the root must match that listing, which shows both that staging is gone and that the
 * outside folder was not touched.
 */
#include "platform/UpdateArchive.h"
#include "core/ParlorError.h"

#include "platform/BundleFiles.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace parlor;
using parlor::test::snapshot;
using parlor::test::writeFile;

namespace
{

// One entry of a test archive. `link` is a symbolic link's target, or with `hardLink` the path
// the entry is a hard link to.
struct Entry {
    // Stored as given. A folder's name ends in a slash here, and an absolute or dot-dot path is
    // kept for the tests that need one.
    QByteArray name;
    mode_t type = AE_IFREG;
    QByteArray content = {};
    int permissions = 0644;
    QByteArray link = {};
    bool hardLink = false;
};

// Writes a gzip-compressed POSIX tar with libarchive's writer, which stores every name and type
// as given: nothing is made safe on the way in.
void writeArchive(const QString& path, const std::vector<Entry>& entries)
{
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    // The filter and format have to be set before the file is opened. An ASSERT returns from the
    // function it stands in, which is why this helper returns void and leaves its results on disk.
    ASSERT_EQ(archive_write_open_filename(writer, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const Entry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.constData());
        archive_entry_set_filetype(entry, item.type);
        archive_entry_set_perm(entry, item.permissions);
        archive_entry_set_mtime(entry, 1'700'000'000, 0);
        if (item.type == AE_IFLNK)
            archive_entry_set_symlink(entry, item.link.constData());
        if (item.hardLink)
            archive_entry_set_hardlink(entry, item.link.constData());
        if (item.type == AE_IFCHR)
            archive_entry_set_rdev(entry, makedev(1, 3));
        // A tar header comes before the data and carries its length, so the size must be known
        // before the header is written.
        if (item.type == AE_IFREG)
            archive_entry_set_size(entry, item.content.size());
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
        if (!item.content.isEmpty())
            archive_write_data(writer, item.content.constData(), size_t(item.content.size()));
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and flushes the gzip stream, so its result counts as
    // much as that of the headers.
    EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
}

QString digest(const QByteArray& content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

// Every item below a folder with its mode and content hash (or link target), links not followed,
// one line each in order.
std::vector<std::string> listing(const QString& folder)
{
    std::vector<std::string> items;
    for (const auto& [path, description] : snapshot(folder))
        items.push_back(path + " " + description);
    return items;
}

// Tests refer to these entries by index ([0], [1], [2] and [5]), so new ones belong at the end.
// The 0750 folder and the 0600 file have less common modes, so that a fixed default for folders or
// files would show up.
const std::vector<Entry> wellFormedBundle = {
    { "bin/", AE_IFDIR, {}, 0755 },
    { "bin/parlorvine-viewer", AE_IFREG, "#!/bin/sh\necho 2.0.0\n", 0755 },
    { "bundle.ini", AE_IFREG, "identifier=app.parlorvine.viewer\nversion=2.0.0\n" },
    { "share/", AE_IFDIR, {}, 0755 },
    { "share/parlorvine/", AE_IFDIR, {}, 0750 },
    { "share/parlorvine/notes.txt", AE_IFREG, "release 2.0.0", 0600 },
    { "share/notes-link.txt", AE_IFLNK, {}, 0777, "parlorvine/notes.txt" },
};

// A folder holding the download, a folder with a file an archive must not reach, and the place
// of the staging folder.
class UpdateArchiveFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temporary.isValid());
        // The canonical path has no symbolic links in it, even where the system's temporary folder
        // is reached through one. Links the tests meet below it are then their own.
        root = QFileInfo(temporary.path()).canonicalFilePath();
        archive = root + "/download.tar.gz";
        outside = root + "/outside";
        // A direct child of the root, and the "../outside" paths rely on that: from here
        // "bin/../../outside/planted" leads to the planted file in the outside folder. It is only
        // named, not created, because an existing destination is refused.
        staging = root + "/.Parlorvine Viewer.update-1";
        writeFile(outside + "/victim", "untouched");
    }

    // Unpacks `entries`; the failure's text, or nothing.
    std::optional<QString> unpack(const std::vector<Entry>& entries)
    {
        writeArchive(archive, entries);
        // Taken after the archive is written, so that the archive itself is part of the state a
        // refusal must leave unchanged.
        before = listing(root);
        try {
            extractUpdateArchive(archive, staging);
        } catch (const ParlorError& error) {
            // Refusals share one localization key, and the description carries the particular
            // reason.
            EXPECT_EQ(error.localizationKey(), "update.failed");
            return error.description();
        }
        return std::nullopt;
    }

    QTemporaryDir temporary;
    QString root;
    QString archive;
    QString outside;
    QString staging;
    std::vector<std::string> before;
};

TEST_F(UpdateArchiveFixture, AWellFormedBundleUnpacksWithItsModesAndLinks)
{
    const std::optional<QString> failure = unpack(wellFormedBundle);
    ASSERT_FALSE(failure) << failure->toStdString();
    // Modes are octal and include the file type: 40 is a folder, 100 a regular file and 120 a
    // symbolic link. Comparing the complete list also catches anything extra left in staging.
    const std::vector<std::string> expected = {
        "bin 40755",
        "bin/parlorvine-viewer 100755 " + digest(wellFormedBundle[1].content).toStdString(),
        "bundle.ini 100644 " + digest(wellFormedBundle[2].content).toStdString(),
        "share 40755",
        "share/notes-link.txt 120777 -> parlorvine/notes.txt",
        "share/parlorvine 40750",
        "share/parlorvine/notes.txt 100600 " + digest(wellFormedBundle[5].content).toStdString(),
    };
    EXPECT_EQ(listing(staging), expected);
}

TEST_F(UpdateArchiveFixture, HostileEntriesAreRefusedAndLeaveNothingBehind)
{
    const QByteArray outsideName = QFile::encodeName(outside);
    const QByteArray victim = outsideName + "/victim";
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        // Part of the expected description. It shows that the entry was refused for its own fault
        // and not for an unrelated failure.
        const char* reason;
    };
    // Several cases put good entries before the bad one, so there is already something to clean
    // up. In the last two, folder modes 0500 and 0000 would stop an ordinary user from deleting
    // what lies inside, and the clean-up must cope with that.
    const Case cases[] = {
        { "absolute path", { { outsideName + "/planted", AE_IFREG, "planted" } }, "outside the bundle" },
        { "absolute path after good entries", { { "bin/", AE_IFDIR, {}, 0755 }, { victim, AE_IFREG, "x" } },
            "outside the bundle" },
        { "dot-dot", { { "bin/../../outside/planted", AE_IFREG, "planted" } }, "outside the bundle" },
        { "leading dot-dot", { { "../outside/planted", AE_IFREG, "planted" } }, "outside the bundle" },
        { "absolute link, then a file through it",
            { { "share", AE_IFLNK, {}, 0777, outsideName }, { "share/planted", AE_IFREG, "planted" } },
            "symlink" },
        { "relative link, then a file through it",
            { { "share", AE_IFLNK, {}, 0777, "../outside" }, { "share/victim", AE_IFREG, "overwritten" } },
            "symlink" },
        { "link to a folder, then a folder through it",
            { { "share", AE_IFLNK, {}, 0777, "../outside" }, { "share/made/", AE_IFDIR, {}, 0755 } },
            "symlink" },
        { "hard link to a file outside", { { "bin/victim", AE_IFREG, "overwritten", 0644, victim, true } },
            "hard link" },
        { "hard link inside the bundle",
            { wellFormedBundle[1], { "bin/copy", AE_IFREG, {}, 0644, "bin/parlorvine-viewer", true } },
            "hard link" },
        { "FIFO", { wellFormedBundle[0], { "bin/pipe", AE_IFIFO, {}, 0644 } }, "not a file, folder or link" },
        { "character device", { { "null", AE_IFCHR, {}, 0666 } }, "not a file, folder or link" },
        { "a read-only folder, then a refused entry",
            { { "share/", AE_IFDIR, {}, 0500 }, { "share/notes.txt", AE_IFREG, "notes", 0400 },
                { "share/pipe", AE_IFIFO, {}, 0644 } },
            "not a file, folder or link" },
        { "an unreadable folder, then a refused entry",
            { { "share/", AE_IFDIR, {}, 0000 }, { "share/notes.txt", AE_IFREG, "notes", 0400 },
                { outsideName + "/planted", AE_IFREG, "planted" } },
            "outside the bundle" },
    };

    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        const std::optional<QString> failure = unpack(item.entries);
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->contains(item.reason)) << failure->toStdString();
        // exists() follows links and is false for a dangling one, so a link left at this path
        // needs the second test.
        EXPECT_FALSE(QFileInfo::exists(staging) || QFileInfo(staging).isSymLink());
        EXPECT_EQ(listing(root), before);
        // If a case has failed and left staging behind, the next one would be refused for the
        // existing folder instead of its own entry.
        QDir(staging).removeRecursively();
    }
}

TEST_F(UpdateArchiveFixture, AnExistingDestinationIsRefusedAndKept)
{
    // Written before unpack() takes its listing, so the comparison at the end proves that the old
    // version 1.0.0 is still there with its content.
    writeFile(staging + "/bundle.ini", "identifier=app.parlorvine.viewer\nversion=1.0.0\n");
    const std::optional<QString> failure = unpack(wellFormedBundle);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->startsWith("cannot create")) << failure->toStdString();
    EXPECT_EQ(listing(root), before);
}

} // namespace
