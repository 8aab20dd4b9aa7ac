#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace parlor::testing
{

enum class SourceLanguage { cpp, qml };

// The string literals of one source file, without their quotes and with escapes left as
// written, in file order. Comments are skipped; in C++ character literals and digit separators
// (1'000) are not strings, raw strings R"x(...)x" are; in QML '...', "..." and `...` all are.
QStringList sourceStringLiterals(QStringView source, SourceLanguage language);

} // namespace parlor::testing
