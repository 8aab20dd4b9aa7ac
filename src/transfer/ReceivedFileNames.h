#pragma once

#include <QString>

#include <functional>

namespace parlor
{

// Names on disk for files the agent sends. The offered name is untrusted: it may try to climb
// out of the received-files folder, name the folder itself, or be too long for the file system.

// The longest offered name accepted, in UTF-8 bytes: what Linux file systems store in one path
// component. Longer offers are refused rather than cut, which could land on another file's name.
inline constexpr qsizetype kMaxReceivedNameBytes = 255;

inline constexpr QLatin1StringView kPartialFileSuffix { ".parlorpart" };

// The longest name stored, in UTF-8 bytes: its partial file, the name and the suffix, must fit in
// one path component too.
inline constexpr qsizetype kMaxStoredNameBytes = kMaxReceivedNameBytes - kPartialFileSuffix.size();

// The name to store and show an offered name under: its last "/"-separated component in NFC; the
// `fallback` (the localised "file.received_name") when that is empty, made only of dots, or holds
// a NUL. Never a path: the result names an item directly inside the folder. The name must read as
// what it is and stay in sight:
//  - every control character (line breaks among them, also the line and paragraph separators)
//    and every character that reorders or hides text direction (the embeddings, overrides and
//    isolates, the directional marks) becomes "_", so "report" U+202E "fdp.exe" is stored and
//    shown as "report_fdp.exe";
//  - a leading dot, which would hide the file, gets "_" before it: ".bashrc" becomes "_.bashrc";
//  - each character keeps at most its first 32 code points, as all far-side text on screen.
QString safeReceivedName(const QString& offered, const QString& fallback);
QString safeReceivedName(const QString& offered, const QString& fallback);

// The candidates for `name` in order: the name itself, then "base (2).ext" up to
// "base (9999).ext", then "<UUID>.ext". `take` is called with each until it returns true;
// returns the name taken, or an empty text when every candidate was turned down.
QString firstFreeName(const QString& name, const std::function<bool(const QString&)>& take);

} // namespace parlor
