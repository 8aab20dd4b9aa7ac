/*
 * Picks the remote side's label: its machine name, else the labelled session code, else a fixed
 * localized text.
 */
#include "model/ViewerModel.h"

namespace parlor
{

QString ViewerModel::remoteDisplayName() const
{
    // A name of only blanks counts as none.
    const QString machine = m_remoteMachineName.trimmed();
    if (!machine.isEmpty())
        return machine;
    const QString code = m_session->formattedSessionCode();
    if (code.isEmpty())
        return localized(QStringLiteral("legacy.b4b7e8ee8c18094d"));
    return localizedFormat(QStringLiteral("session.code_label"), { code });
}

} // namespace parlor
