#pragma once

#include "diagnostics/ViewerDiagnosticLog.h"

#include <QStringList>
#include <QUuid>

namespace parlor::test
{

// The diagnostic lines written since the capture was made, as "TAG|message" (without the time),
// read from the shared log. A marker line separates them from what earlier tests wrote.
class LogCapture
{
public:
    LogCapture()
        : m_marker(QStringLiteral("capture ") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        diagLog(QStringLiteral("TEST"), m_marker);
    }

    QStringList lines() const
    {
        const QStringList all = ViewerDiagnosticLog::shared().reportText().split(u'\n');
        QStringList result;
        bool after = false;
        for (const QString& line : all) {
            const qsizetype bar = line.indexOf(u'|');
            const QString body = bar < 0 ? line : line.mid(bar + 1);
            if (after)
                result.append(body);
            else if (body == QStringLiteral("TEST|") + m_marker)
                after = true;
        }
        return result;
    }

    // Lines of one tag, message only.
    QStringList messages(const QString& tag) const
    {
        QStringList result;
        const QString prefix = tag + u'|';
        for (const QString& line : lines()) {
            if (line.startsWith(prefix))
                result.append(line.mid(prefix.size()));
        }
        return result;
    }

    bool contains(const QString& tag, const QString& message) const
    {
        return messages(tag).contains(message);
    }

private:
    QString m_marker;
};

} // namespace parlor::test
