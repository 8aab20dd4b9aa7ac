#include "diagnostics/ViewerDiagnosticLog.h"

#include "diagnostics/ViewerModule.h"

#include <QSysInfo>

#include <algorithm>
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

bool needsEscape(char16_t unit)
{
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) // C0, DEL, C1 (with NEL)
        || unit == 0x061C // Arabic letter mark
        || unit == 0x200E || unit == 0x200F // left-to-right and right-to-left marks
        || (unit >= 0x2028 && unit <= 0x202E) // line and paragraph separators, embeddings, overrides
        || (unit >= 0x2066 && unit <= 0x2069); // isolates
}

QString escapeOf(char16_t unit)
{
    switch (unit) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        return QStringLiteral("\\u{") + QString::number(unit, 16).toUpper().rightJustified(4, u'0') + u'}';
    }
}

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

QString ViewerDiagnosticLog::escapedMessage(const QString& message)
{
    const qsizetype scanned = std::min(message.size(), maximumMessageLength + 1);
    const char16_t* units = reinterpret_cast<const char16_t*>(message.constData());
    if (message.size() <= maximumMessageLength && std::none_of(units, units + scanned, needsEscape))
        return message;
    // Only the start is read and copied: the long text may be shared with its sender.
    QString out;
    out.reserve(std::min(message.size(), maximumMessageLength));
    qsizetype taken = 0;
    for (; taken < message.size(); ++taken) {
        const char16_t unit = units[taken];
        if (needsEscape(unit)) {
            const QString escape = escapeOf(unit);
            if (out.size() + escape.size() > maximumMessageLength)
                break;
            out += escape;
            continue;
        }
        if (out.size() + 1 > maximumMessageLength)
            break;
        // Never half of a surrogate pair.
        if (QChar::isHighSurrogate(unit) && out.size() + 2 > maximumMessageLength)
            break;
        out += QChar(unit);
    }
    if (taken < message.size())
        out += QStringLiteral("...[cut chars=%1]").arg(message.size() - taken);
    return out;
}

void ViewerDiagnosticLog::log(QString tag, QString message)
{
    message = escapedMessage(message);
    m_queue.async([this, tag = std::move(tag), message = std::move(message)] { append(tag, message); });
}

void ViewerDiagnosticLog::markBeginning(Beginning beginning)
{
    m_queue.async([this, beginning] {
        const int kind = int(beginning);
        for (Entry& entry : m_entries) {
            if (entry.keptBy == kind)
                entry.keptBy = -1;
        }
        m_keeping = kind;
        m_keptCount = 0;
    });
}

void ViewerDiagnosticLog::append(const QString& tag, const QString& message)
{
    // The stamp is taken when the queue runs the work, as the line's position in the log says.
    const QString time = utcStamp();
    Entry entry { time + u'|' + tag + u'|' + message };
    if (m_keeping >= 0) {
        entry.keptBy = m_keeping;
        if (++m_keptCount == keptLinesPerBeginning)
            m_keeping = -1;
    }
    m_entries.push_back(std::move(entry));
    if (++m_lineCount > maximumLineCount)
        dropOldestLine();
}

void ViewerDiagnosticLog::dropOldestLine()
{
    // Kept lines (three beginnings' worth) and gaps (one beside each run of them at most) come
    // before it: the search is short and the line near the front, where taking it out is cheap.
    auto line = std::find_if(m_entries.begin(), m_entries.end(),
        [](const Entry& entry) { return entry.droppedCount == 0 && entry.keptBy < 0; });
    if (line == m_entries.end())
        return; // never: fewer lines than the log holds are kept
    const QString time = line->text.left(line->text.indexOf(u'|'));
    --m_lineCount;
    auto next = line;
    if (line != m_entries.begin() && std::prev(line)->droppedCount > 0) {
        Entry& gap = *std::prev(line);
        ++gap.droppedCount;
        gap.text = time;
        next = m_entries.erase(line);
    } else {
        *line = Entry { time, 1 };
        ++next;
    }
    // The line may have stood between two gaps: they are one now.
    if (next != m_entries.end() && next->droppedCount > 0) {
        Entry& gap = *std::prev(next);
        gap.droppedCount += next->droppedCount;
        gap.text = next->text;
        m_entries.erase(next);
    }
}

QString ViewerDiagnosticLog::reportText()
{
    return m_queue.sync([this] {
        QStringList all { headerText() };
        for (const Entry& entry : m_entries) {
            if (entry.droppedCount > 0)
                all.append(
                    entry.text + QStringLiteral("|LOG|lines_dropped count=%1").arg(entry.droppedCount));
            else
                all.append(entry.text);
        }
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
