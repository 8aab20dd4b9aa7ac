#pragma once

#include <QString>

#include <optional>

namespace parlor
{

// The installed program: a folder ("Parlorvine Viewer") holding `bin/parlorvine-viewer`, its
// `share/` data and `bundle.ini`, the stand-in for an application bundle and its Info.plist.
// A build tree has no `bundle.ini`, and so no bundle.
struct BundleInfo {
    QString identifier; // "app.parlorvine.viewer"
    QString version; // dotted, compared part by part
    QString feed; // the update feed's https URL; may be empty
    QString publicKey; // Base64 of the raw Ed25519 key the update archives are signed with
    bool operator==(const BundleInfo&) const = default;
};

inline constexpr auto bundleIdentifier = "app.parlorvine.viewer";
inline constexpr auto bundleInfoFileName = "bundle.ini";
// Where the executable sits inside the bundle.
inline constexpr auto bundleExecutablePath = "bin/parlorvine-viewer";

// Reads `<bundleRoot>/bundle.ini`: `key=value` lines, '#' and ';' start comments, section headers
// are ignored. Nothing when the file is missing or unreadable, or names no identifier.
std::optional<BundleInfo> readBundleInfo(const QString& bundleRoot);

// The bundle whose `bin/` holds the executable, standardised (symbolic links of the path resolved
// as far as they exist); nothing when there is no `bundle.ini` beside that `bin/`.
std::optional<QString> bundleRootOfExecutable(const QString& executablePath);

// A bundle resource, `<bundleRoot>/share/parlorvine/<name>`.
QString bundleResourcePath(const QString& bundleRoot, const QString& name);

// Compares dotted versions part by part as numbers ("1.10" > "1.9"; a missing part counts as 0;
// a part that is not a number compares by its text after the numbers). Negative, zero, positive.
int compareVersions(const QString& left, const QString& right);

} // namespace parlor
