/*
 * Turns keys, formats and server statuses into shown text. A lookup first settles the language,
 * from the argument or the kept setting, then searches that language's parsed table, and falls
 * back to the default text or the key. The kept language and the tables each have their own mutex,
 * and the first is released before the second is taken. Formatting works on a finished text and
 * touches neither; serverStatus is built on the same lookups and can recognise a text in either
 * language.
 */
#include "model/Localization.h"

#include "platform/FormatPlaceholders.h"
#include "platform/LocalizableStrings.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSettings>

#include <memory>

namespace parlor::Localization
{

namespace
{

// The tables are resources of the program and cannot change while it runs, so each is parsed
// once; a missing or damaged table is remembered as missing.
const LocalizableStrings* table(const QString& language)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const LocalizableStrings>> tables;
    // Held while parsing as well, so two threads asking for the same new language do not both
    // parse it. The returned pointer stays valid after unlocking because entries are never removed
    // or replaced.
    const QMutexLocker lock(&mutex);
    if (const auto found = tables.constFind(language); found != tables.constEnd())
        return found->get();
    std::shared_ptr<const LocalizableStrings> parsed;
    QFile file(QStringLiteral(":/%1.lproj/Localizable.strings").arg(language));
    // The size is checked before reading, so an oversized table is not brought into memory and
    // counts as missing.
    if (file.open(QIODevice::ReadOnly) && file.size() <= LocalizableStrings::maximumTableBytes) {
        if (std::optional<LocalizableStrings> strings = LocalizableStrings::parse(file.readAll()))
            parsed = std::make_shared<const LocalizableStrings>(std::move(*strings));
    }
    tables.insert(language, parsed);
    return parsed.get();
}

// Converts the argument by the placeholder's kind first, then pads the result to the width; a
// longer result is never cut.
QString argumentText(const FormatPlaceholder& placeholder, const QVariant& argument)
{
    QString body;
    switch (placeholder.kind) {
    case FormatArgumentKind::integer: {
        const qlonglong value = argument.toLongLong();
        // For example, 255 with %X becomes "ff" in base 16 and then "FF"; with %o it becomes
        // "377".
        const int base = placeholder.conversion == u'x' || placeholder.conversion == u'X' ? 16
            : placeholder.conversion == u'o'                                              ? 8
                                                                                          : 10;
        body = QString::number(value, base);
        if (placeholder.conversion == u'X')
            body = body.toUpper();
        break;
    }
    case FormatArgumentKind::floatingPoint: {
        // A negative precision means none was given; six digits is the default of C's printf, so
        // %f turns 1.5 into "1.500000".
        const int precision = placeholder.precision < 0 ? 6 : placeholder.precision;
        char conversion = char(placeholder.conversion.toLatin1());
        if (conversion == 'F')
            conversion = 'f';
        else if (conversion == 'a' || conversion == 'A')
            conversion = 'g'; // no hexadecimal floats in our texts
        body = QString::number(argument.toDouble(), conversion, precision);
        break;
    }
    case FormatArgumentKind::character:
        body = argument.toString().left(1);
        break;
    default:
        body = argument.toString();
        break;
    }
    if (placeholder.width > body.size()) {
        const bool leftAlign = placeholder.flags.contains(u'-');
        // As in printf, '-' overrides '0', and only numbers are padded with zeros. %02ld with 5
        // lacks one character and gives "05"; %05d with -42 lacks two, which go in after the sign:
        // "-0042".
        const bool zeroPad = placeholder.flags.contains(u'0') && !leftAlign
            && (placeholder.kind == FormatArgumentKind::integer
                || placeholder.kind == FormatArgumentKind::floatingPoint);
        const qsizetype padding = placeholder.width - body.size();
        if (leftAlign)
            body.append(QString(padding, u' '));
        else if (zeroPad && body.startsWith(u'-'))
            body.insert(1, QString(padding, u'0'));
        else
            body.prepend(QString(padding, zeroPad ? u'0' : u' '));
    }
    return body;
}

// The text between placeholders, where "%%" stands for one percent sign.
QString literal(QStringView segment)
{
    return segment.toString().replace(QStringLiteral("%%"), QStringLiteral("%"));
}

} // namespace

namespace
{

// The chosen language, read from the setting at the first lookup after a change rather than at
// every lookup: a screen looks up dozens of texts at once.
struct KeptLanguage {
    QMutex mutex;
    QString language; // empty: read the setting again
};

KeptLanguage& keptLanguage()
{
    static KeptLanguage kept;
    return kept;
}

} // namespace

QString currentViewerLanguage()
{
    KeptLanguage& kept = keptLanguage();
    // Held while the setting is read, so a change announced meanwhile waits and then clears the
    // value, instead of being overwritten by the old one.
    const QMutexLocker lock(&kept.mutex);
    if (kept.language.isEmpty()) {
        const QSettings settings(QStringLiteral("Parlorvine"), QStringLiteral("ParlorvineZazEzerid"));
        const QVariant stored = settings.value(QStringLiteral("Parlorvine.ViewerLanguage"));
        // Only a stored string "en" selects English; a missing value, another type or another
        // string gives Korean. The result is never empty, which keeps empty free as the mark for
        // reading again.
        kept.language = stored.typeId() == QMetaType::QString && stored.toString() == u"en"
            ? QStringLiteral("en")
            : QStringLiteral("ko");
    }
    return kept.language;
}

void viewerLanguageChanged()
{
    KeptLanguage& kept = keptLanguage();
    const QMutexLocker lock(&kept.mutex);
    kept.language.clear();
}

QString text(const QString& key, const QString& defaultText, const QString& language)
{
    const QString chosen = language.isEmpty() ? currentViewerLanguage() : language;
    // A missing table and a missing key end alike in the fallback below; the other language's
    // table is not tried.
    if (const LocalizableStrings* strings = table(chosen)) {
        if (std::optional<QString> found = strings->text(key))
            return *found;
    }
    return defaultText.isEmpty() ? key : defaultText;
}

QString format(const QString& formatText, const QVariantList& arguments)
{
    const std::optional<QList<FormatPlaceholder>> placeholders = formatPlaceholders(formatText);
    if (!placeholders)
        return formatText;
    QString result;
    qsizetype position = 0;
    for (const FormatPlaceholder& placeholder : *placeholders) {
        // Arguments are numbered from 1. One placeholder out of range discards what has been built
        // so far and returns the whole format, never a half-filled text.
        if (placeholder.argument < 1 || placeholder.argument > arguments.size())
            return formatText;
        // Only the format's own text has "%%" reduced; an argument containing "%%" is kept as it
        // is. For "%d of %d" with 3 and 10, the pieces are "", "3", " of " and "10", with
        // `position` going from 0 to 2 to 8.
        result += literal(QStringView(formatText).mid(position, placeholder.offset - position));
        result += argumentText(placeholder, arguments.at(placeholder.argument - 1));
        position = placeholder.offset + placeholder.length;
    }
    result += literal(QStringView(formatText).mid(position));
    return result;
}

QString serverStatus(const std::optional<QString>& code, const std::optional<QString>& serverText,
    const QString& fallbackKey, const QStringList& statusCodes)
{
    if (code && statusCodes.contains(*code))
        return text(QStringLiteral("status.") + *code);
    if (!serverText || serverText->isEmpty())
        return text(fallbackKey);
    // The server may have sent a status already worded in one language. Both tables are compared
    // by name, whatever the current language, so an English wording is shown in Korean when Korean
    // is chosen. If two codes share a wording, the first in the list wins.
    for (const QString& statusCode : statusCodes) {
        const QString key = QStringLiteral("status.") + statusCode;
        if (*serverText == text(key, {}, QStringLiteral("ko"))
            || *serverText == text(key, {}, QStringLiteral("en")))
            return text(key);
    }
    return *serverText;
}

} // namespace parlor::Localization
