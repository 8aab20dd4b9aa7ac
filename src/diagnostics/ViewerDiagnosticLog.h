#pragma once

#include "core/SerialQueue.h"
#include "core/ViewerVersion.h"

#include <QString>
#include <QStringList>

#include <deque>

namespace parlor
{

// The program's one diagnostic log: at most 2000 lines in memory, "<ISO time>|<TAG>|<message>".
// Nothing is written to disk or printed; the text leaves the program only inside error reports.
//
// The far side can have a line logged for each message it sends, as fast as it sends them, so the
// newest lines alone may hold nothing but its flood. What support reads first is kept aside: the
// first lines after the program started, after the newest sign-in began and after the newest
// session began stay whatever follows; every other line gives way, oldest first, once the log is
// full. Where lines gave way the report holds one line in their place, in the same format:
// "<time of the newest of them>|LOG|lines_dropped count=<how many>".
class ViewerDiagnosticLog
{
public:
    static constexpr int maximumLineCount = 2000;
    enum class Beginning { program, signIn, session };
    // Lines kept after each beginning. The program's start and a sign-in log about a dozen lines,
    // a session's start (socket, handshake, first picture, direct path) a few dozen; the rest of
    // the log, at least 1550 lines, holds the newest.
    static constexpr int keptLinesPerBeginning = 150;
    // Lines carry text from the far side (a status code, a message type, an id), which may be as
    // long as a whole message: 2000 of them would keep gigabytes for as long as the program runs,
    // and every error report would carry them. A longer message keeps its start and says how many
    // characters were cut; the program's own lines are far shorter.
    static constexpr qsizetype maximumMessageLength = 8192;
    // That text may also hold a line break, which would start a line of its own in the report
    // (with a time and a tag of the sender's choosing), or a bidirectional override, which shows
    // the rest of the line in another order. Control characters (C0, DEL, C1), the Unicode line
    // and paragraph separators and the bidirectional formatting characters are written as
    // escapes: "\n", "\r", "\t", otherwise "\u{XXXX}". An escape counts in full towards the
    // length above and is never cut in two.
    static QString escapedMessage(const QString& message);
    static inline const QString componentLine
        = QStringLiteral("component=ZazEzerid version=") + QString::fromLatin1(viewerVersionWord);

    // The one instance, created on first use (thread-safe) and kept until the process ends.
    static ViewerDiagnosticLog& shared();

    // A private log, for tests; it logs "START" just as the shared one does.
    ViewerDiagnosticLog();

    // Returns at once; the line is stamped and stored later on the log's queue, in call order.
    // The message is escaped (`escapedMessage`) and, above `maximumMessageLength`, cut first.
    void log(QString tag, QString message);

    // The lines logged after this call, up to `keptLinesPerBeginning`, are kept aside as this
    // beginning's; those an earlier beginning of the same kind kept give way like any other.
    // Returns at once and takes effect in call order with the lines.
    void markBeginning(Beginning beginning);

    // The header lines and every stored line, oldest first, joined by "\n". Waits for every
    // line logged before the call.
    QString reportText();

private:
    // A stored line, or a gap where lines gave way.
    struct Entry {
        QString text; // the line; for a gap, the time of the newest line that gave way there
        qint64 droppedCount = 0; // above 0 for a gap
        int keptBy = -1; // the beginning that keeps this line, or -1
    };

    void append(const QString& tag, const QString& message); // on m_queue only
    void dropOldestLine(); // on m_queue only
    static QString headerText();

    // Touched only on m_queue.
    std::deque<Entry> m_entries;
    qsizetype m_lineCount = 0;
    int m_keeping = int(Beginning::program); // the beginning whose first lines are being kept, or -1
    int m_keptCount = 0; // lines it has kept so far
    SerialQueue m_queue;
};

// Shorthand for ViewerDiagnosticLog::shared().log(tag, message).
inline void diagLog(QString tag, QString message)
{
    ViewerDiagnosticLog::shared().log(std::move(tag), std::move(message));
}

} // namespace parlor
