#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace parlor
{

// The lookup of every shown text: the "Localizable.strings" table of the chosen language,
// compiled into the program's resources. The language is the setting "Parlorvine.ViewerLanguage"
// ("en", else "ko"), read at the first lookup and kept until `viewerLanguageChanged` says the
// setting was written, so a change applies at once to every lookup after it. Callable from any
// thread.
namespace Localization
{

inline const QStringList supportedLanguages { QStringLiteral("ko"), QStringLiteral("en") };

QString currentViewerLanguage();

// To be called by whoever writes the setting, once it is written: the next lookup reads it.
void viewerLanguageChanged();

// The text of `key` in `language` (the chosen one when empty); when the table has no such key,
// or there is no table for the language, `defaultText` when given, else the key itself.
QString text(const QString& key, const QString& defaultText = {}, const QString& language = {});

// `format` with its placeholders (%@, %d, %ld, %02ld, %.1f, %1$@, ...) filled from `arguments`
// in order. A format that cannot be filled safely (a placeholder without an argument, an
// unknown one) comes back unchanged.
QString format(const QString& format, const QVariantList& arguments);

// A status from the server: the text of "status." + code when the code is one of `statusCodes`;
// else the fallback key's text when the server sent no text; else the server's text, or the
// current language's text of the status key whose Korean or English text it equals.
QString serverStatus(const std::optional<QString>& code, const std::optional<QString>& serverText,
    const QString& fallbackKey, const QStringList& statusCodes);

} // namespace Localization

} // namespace parlor
