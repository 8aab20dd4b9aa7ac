#include "diagnostics/ViewerDiagnosticLog.h"

#include "diagnostics/ViewerModule.h"

#include <QSysInfo>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace parlor
{

namespace
{

// "2026-01-31T23:59:59.123Z", as Qt::ISODateWithMs writes a UTC time, but from the C library
// alone: the log's thread may still stamp a line while the process exits, after Qt's calendar
// and time-zone globals are gone.
QString utcStamp()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts {};
    gmtime_r(&now.tv_sec, &parts);
    char text[40];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
        parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
        static_cast<int>(now.tv_nsec / 1000000));
    return QString::fromLatin1(text, length);
}

std::atomic<ViewerDiagnosticLog*> hostLog { nullptr };

} // namespace

void shareHostDiagnosticLog(ViewerDiagnosticLog* host)
{
    hostLog.store(host);
}

ViewerDiagnosticLog& ViewerDiagnosticLog::shared()
{
    if (ViewerDiagnosticLog* host = hostLog.load())
        return *host;
    // Never destroyed: other threads may still log while static objects are torn down at exit.
    // What is already queued is written before the exit handlers run on; a line logged later
    // is stamped without Qt's globals, which may be gone by then.
    static auto* instance = [] {
        auto* log = new ViewerDiagnosticLog;
        std::atexit([] { shared().m_queue.sync([] {}); });
        return log;
    }();
    return *instance;
}

ViewerDiagnosticLog::ViewerDiagnosticLog()
    : m_queue(QStringLiteral("app.parlorvine.viewer.diagnostic"))
{
    log(QStringLiteral("START"), componentLine);
}

void ViewerDiagnosticLog::log(QString tag, QString message)
{
    if (message.size() > maximumMessageLength) {
        qsizetype kept = maximumMessageLength;
        // Never half of a surrogate pair.
        if (message.at(kept - 1).isHighSurrogate())
            --kept;
        const qsizetype cut = message.size() - kept;
        // A copy of the start only: the long text may be shared with its sender.
        message = message.left(kept) + QStringLiteral("...[cut chars=%1]").arg(cut);
    }
    m_queue.async([this, tag = std::move(tag), message = std::move(message)] { append(tag, message); });
}

void ViewerDiagnosticLog::append(const QString& tag, const QString& message)
{
    // The stamp is taken when the queue runs the work, as the line's position in the log says.
    const QString time = utcStamp();
    m_lines.append(time + u'|' + tag + u'|' + message);
    if (m_lines.size() > maximumLineCount)
        m_lines.remove(0, m_lines.size() - maximumLineCount);
}

QString ViewerDiagnosticLog::reportText()
{
    return m_queue.sync([this] {
        QStringList all { headerText() };
        all.append(m_lines);
        return all.join(u'\n');
    });
}

QString ViewerDiagnosticLog::headerText()
{
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        host = QStringLiteral("Mac");
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    const qint64 memory = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
    const QString os = QSysInfo::prettyProductName() + QStringLiteral(" kernel ") + QSysInfo::kernelVersion();
    return QStringList {
        QStringLiteral("machine=") + host,
        componentLine,
        QStringLiteral("os=") + os,
        QStringLiteral("processorCount=")
            + QString::number(std::max(1u, std::thread::hardware_concurrency())),
        QStringLiteral("physicalMemory=") + QString::number(memory),
    }
        .join(u'\n');
}

} // namespace parlor
