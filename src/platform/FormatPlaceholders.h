#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace parlor
{

// What a placeholder of a localised format text takes from the argument list.
enum class FormatArgumentKind {
    object, // %@: any text
    integer, // %d %i %u %o %x %X, with or without a length modifier
    floatingPoint, // %f %F %e %E %g %G %a %A, plain or with "l" or "L"
    character, // %c %C
    cString, // %s %S
    pointer, // %p
};

// One placeholder of a format text in the printf style that the tables use ("%@", "%ld",
// "%02ld", "%.1f", "%1$@"), with where it stands so that a formatter can replace it.
struct FormatPlaceholder {
    qsizetype offset = 0; // index of its "%" in the format text
    qsizetype length = 0; // up to and including the conversion character
    int argument = 0; // 1-based position in the argument list
    FormatArgumentKind kind = FormatArgumentKind::object;
    QString flags; // any of "-+ #0'", as written
    int width = -1; // -1: none
    int precision = -1; // -1: none
    QString lengthModifier; // "", "hh", "h", "l", "ll", "q", "z", "t", "j" or "L"
    QChar conversion;

    bool operator==(const FormatPlaceholder&) const = default;
};

// What the caller of a format text must pass at one position of the argument list.
struct FormatArgument {
    FormatArgumentKind kind = FormatArgumentKind::object;
    QString lengthModifier;

    bool operator==(const FormatArgument&) const = default;
    QString toString() const; // the canonical placeholder: "%@", "%ld", "%f", ...
};

struct FormatError {
    qsizetype offset = 0; // index in the format text where the fault starts
    QString message;
};

// No text of ours takes more than a few arguments; the cap bounds every number read from a
// placeholder (argument position, width, precision) long before an int could overflow.
inline constexpr int maximumFormatArgument = 99;
inline constexpr int maximumFormatWidth = 9999;

// The placeholders of `format` in the order they appear; "%%" is a literal percent sign and no
// placeholder. Numbered placeholders ("%2$@") let a language reorder its arguments. The
// format is refused (nothing returned, `error` filled when given) when a placeholder is
// incomplete or unknown, asks for a width or precision argument ("%*d"), writes memory ("%n"),
// mixes numbered and unnumbered placeholders, skips an argument, or uses one argument as two
// kinds: a formatter could not fill such a text safely.
std::optional<QList<FormatPlaceholder>> formatPlaceholders(QStringView format, FormatError* error = nullptr);

// The argument list the placeholders ask for, position 1 first. Placeholders that
// `formatPlaceholders` returned always give a complete list.
QList<FormatArgument> formatArguments(const QList<FormatPlaceholder>& placeholders);

} // namespace parlor
