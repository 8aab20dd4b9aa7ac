/*
 * Works as a reverse lookup: finds the key whose table text equals the shown one, then asks for
 * that key's current text.
 */
#include "model/Relocalization.h"

#include "model/Localization.h"
#include "platform/LocalizableStrings.h"

#include <QFile>

namespace parlor
{

QString relocalizedText(const QString& text)
{
    if (text.isEmpty())
        return text;
    for (const QString& language : Localization::supportedLanguages) {
        QFile file(QStringLiteral(":/%1.lproj/Localizable.strings").arg(language));
        // A table that cannot be opened or is too large is passed over, so the next language can
        // still match.
        if (!file.open(QIODevice::ReadOnly) || file.size() > LocalizableStrings::maximumTableBytes)
            continue;
        const std::optional<LocalizableStrings> table = LocalizableStrings::parse(file.readAll());
        if (!table)
            continue;
        for (const LocalizableStrings::Entry& entry : table->entries()) {
            // The first match wins, even when several keys share this text.
            if (entry.text == text)
                return Localization::text(entry.key);
        }
    }
    return text;
}

} // namespace parlor
