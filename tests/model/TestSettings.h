#pragma once

#include "model/Localization.h"

#include <QSettings>
#include <QTemporaryDir>

namespace parlor::test
{

// Points the user settings of this process at a folder of its own, so that no test reads or
// writes a developer's settings; the folder lives until the process ends.
inline void isolateSettings()
{
    static QTemporaryDir folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
}

inline void setViewerLanguage(const QString& language)
{
    isolateSettings();
    QSettings settings(QStringLiteral("Parlorvine"), QStringLiteral("ParlorvineZazEzerid"));
    if (language.isNull())
        settings.remove(QStringLiteral("Parlorvine.ViewerLanguage"));
    else
        settings.setValue(QStringLiteral("Parlorvine.ViewerLanguage"), language);
    settings.sync();
    Localization::viewerLanguageChanged();
}

} // namespace parlor::test
