/*
 * Copies a folder tree and checks the copy against its source; the two steps share nothing but
 * what is on disk. The copy walks the source once, creates each folder before its contents and
 * sets the folders' own permissions at the end. The check lists both trees afresh by relative path
 * and compares them entry by entry, hashing regular files on both sides. Neither step removes a
 * partial or faulty copy, so cleaning up falls to the caller.
 */
#include "platform/BundleCopy.h"

#include "core/ParlorError.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

namespace parlor
{

namespace fs = std::filesystem;

namespace
{

constexpr std::size_t hashReadBytes = 1 << 20;

[[noreturn]] void copyFailure(const fs::path& path, const std::string& reason)
{
    throw ParlorError(QStringLiteral("install.error_copy"),
        QString::fromStdString(path.string()) + QStringLiteral(": ") + QString::fromStdString(reason));
}

[[noreturn]] void verifyFailure(const fs::path& relative, const char* reason)
{
    throw ParlorError(QStringLiteral("install.error_verify"),
        QString::fromStdString(relative.string()) + QStringLiteral(" (") + QLatin1String(reason)
            + QLatin1Char(')'));
}

fs::path toPath(const QString& path)
{
    return fs::path(path.toStdString());
}

// Returns the raw digest bytes, or an empty string when the file cannot be opened, read or hashed.
// Reading in pieces of 1 MiB (1 << 20 bytes) keeps memory use flat: a file of 2.5 MiB takes reads
// of 1, 1 and 0.5 MiB.
std::string sha256(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    std::string buffer(hashReadBytes, '\0');
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // A short last read sets the stream's fail bit, yet its bytes still count: gcount() tells
        // how many there are, and the loop ends only after hashing them.
        if (in.gcount() > 0
            && EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1)
            return {};
    }
    // End of file is the normal way out of the loop; bad() singles out a read error, which must
    // not pass for a shorter file.
    if (in.bad())
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(digest), length);
}

struct Entry {
    fs::file_type type;
    fs::perms permissions;
};

// Keys are relative to the root, so an item has the same key in both trees. Links to folders are
// listed but not entered. An error throws instead of giving a shorter list, which could make two
// trees look alike.
std::map<fs::path, Entry> listTree(const fs::path& root)
{
    std::map<fs::path, Entry> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        entries.emplace(it->path().lexically_relative(root), Entry { status.type(), status.permissions() });
    }
    if (error)
        throw ParlorError(QStringLiteral("install.error_verify"), QString::fromStdString(error.message()));
    return entries;
}

} // namespace

void copyBundle(const QString& source, const QString& destination, const std::function<void()>& beforeFile)
{
    const fs::path from = toPath(source);
    const fs::path to = toPath(destination);
    std::error_code error;
    // symlink_status does not follow links, so a source that is itself a link to a folder is
    // refused.
    if (!fs::is_directory(fs::symlink_status(from, error)))
        copyFailure(from, "not a folder");
    // create_directory returns false without an error when the folder already exists; that fails
    // too, so the copy does not merge into older content.
    if (!fs::create_directory(to, error) || error)
        copyFailure(to, error ? error.message() : "exists");

    // Folders get their own permissions last, so a read-only folder can still be filled.
    std::vector<std::pair<fs::path, fs::perms>> folders { { to, fs::status(from).permissions() } };
    for (fs::recursive_directory_iterator it(from, error), end; it != end; it.increment(error)) {
        if (error)
            copyFailure(from, error.message());
        const fs::path target = to / it->path().lexically_relative(from);
        const fs::file_status status = it->symlink_status(error);
        if (error)
            copyFailure(it->path(), error.message());
        switch (status.type()) {
        case fs::file_type::directory:
            if (!fs::create_directory(target, error))
                copyFailure(target, error ? error.message() : "exists");
            folders.emplace_back(target, status.permissions());
            break;
        case fs::file_type::symlink:
            if (beforeFile)
                beforeFile();
            fs::copy_symlink(it->path(), target, error);
            if (error)
                copyFailure(target, error.message());
            break;
        case fs::file_type::regular:
            if (beforeFile)
                beforeFile();
            if (!fs::copy_file(it->path(), target, fs::copy_options::none, error) || error)
                copyFailure(target, error ? error.message() : "not copied");
            // Sets the bits explicitly instead of relying on what copy_file gives a new file,
            // because verifyBundleCopy compares them.
            fs::permissions(target, status.permissions(), fs::perm_options::replace, error);
            if (error)
                copyFailure(target, error.message());
            break;
        default:
            copyFailure(it->path(), "not a file, folder or link");
        }
    }
    // A folder is recorded before its subfolders, so going backwards restores a parent's mode only
    // when nothing below it still has to be changed.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        fs::permissions(folder->first, folder->second, fs::perm_options::replace, error);
        if (error)
            copyFailure(folder->first, error.message());
    }
}

void verifyBundleCopy(const QString& source, const QString& copy)
{
    const fs::path from = toPath(source);
    const fs::path to = toPath(copy);
    const std::map<fs::path, Entry> original = listTree(from);
    const std::map<fs::path, Entry> copied = listTree(to);
    for (const auto& [relative, entry] : original) {
        const auto found = copied.find(relative);
        if (found == copied.end())
            verifyFailure(relative, "missing");
        if (found->second.type != entry.type)
            verifyFailure(relative, "kind differs");
        // Link modes are not compared, as copyBundle does not set them.
        if (entry.type != fs::file_type::symlink && found->second.permissions != entry.permissions)
            verifyFailure(relative, "mode differs");
        if (entry.type == fs::file_type::symlink) {
            std::error_code a;
            std::error_code b;
            if (fs::read_symlink(from / relative, a) != fs::read_symlink(to / relative, b) || a || b)
                verifyFailure(relative, "link differs");
        } else if (entry.type == fs::file_type::regular) {
            const std::string expected = sha256(from / relative);
            // An empty hash means a failed read; without this test two unreadable files would
            // count as equal.
            if (expected.empty() || sha256(to / relative) != expected)
                verifyFailure(relative, "content differs");
        }
    }
    // The loop above finds missing and changed items; this one finds those that only the copy has.
    for (const auto& [relative, entry] : copied) {
        if (!original.contains(relative))
            verifyFailure(relative, "unexpected");
    }
}

} // namespace parlor
