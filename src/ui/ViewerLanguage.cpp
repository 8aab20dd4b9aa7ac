#include "ui/ViewerLanguage.h"

#include "model/Localization.h"

#include <QSettings>

namespace parlor
{

ViewerLanguage::ViewerLanguage(QObject* parent)
    : QObject(parent)
    , m_code(QSettings().value(QLatin1StringView(settingsKey), QLatin1StringView(defaultCode)).toString())
{
}

void ViewerLanguage::setCode(const QString& code)
{
    QSettings().setValue(QLatin1StringView(settingsKey), code);
    // Before the screens hear of it: their lookups on the signal already read the new language.
    Localization::viewerLanguageChanged();
    if (code == m_code)
        return;
    m_code = code;
    emit codeChanged();
}

} // namespace parlor
