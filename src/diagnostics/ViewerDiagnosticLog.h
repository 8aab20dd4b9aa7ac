#pragma once

#include "core/SerialQueue.h"
#include "core/ViewerVersion.h"

#include <QString>
#include <QStringList>

namespace parlor
{

// The program's one diagnostic log: the newest 2000 lines in memory, "<ISO time>|<TAG>|<message>".
// Nothing is written to disk or printed; the text leaves the program only inside error reports.
class ViewerDiagnosticLog
{
public:
    static constexpr int maximumLineCount = 2000;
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

    // The header lines and every stored line, oldest first, joined by "\n". Waits for every
    // line logged before the call.
    QString reportText();

private:
    void append(const QString& tag, const QString& message); // on m_queue only
    static QString headerText();

    QStringList m_lines; // touched only on m_queue
    SerialQueue m_queue;
};

// Shorthand for ViewerDiagnosticLog::shared().log(tag, message).
inline void diagLog(QString tag, QString message)
{
    ViewerDiagnosticLog::shared().log(std::move(tag), std::move(message));
}

} // namespace parlor
