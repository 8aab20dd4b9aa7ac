/*
 * Runs a Python peer as a child process and talks to it in JSON lines, commands on its standard
 * input and events on its standard output. Output is cut into lines as it arrives, and each event
 * is kept in `events`, then passed to `onEvent`. Waits search that list, so an event that came
 * before the wait still counts.
 */
#include "AiortcPeer.h"

#include "connection/AsyncTestSupport.h"

#include <QJsonDocument>

#include <signal.h>

namespace parlor::test
{

AiortcPeer::AiortcPeer()
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
}

AiortcPeer::~AiortcPeer()
{
    if (m_process.state() != QProcess::NotRunning) {
        // A stopped process could neither read the shutdown command nor exit, and the wait below
        // would run its full 10 s.
        resume();
        command({ { QStringLiteral("cmd"), QStringLiteral("shutdown") } });
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }
}

bool AiortcPeer::start()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(
        QStringLiteral("/usr/bin/python3"), { QStringLiteral(PARLORVINE_PEER_DIR "/direct_peer.py") });
    if (!m_process.waitForStarted(10'000)) {
        failure = m_process.errorString();
        return false;
    }
    if (!waitFor(QStringLiteral("ready"))) {
        failure = QStringLiteral("no ready line from direct_peer.py");
        return false;
    }
    return true;
}

void AiortcPeer::command(QJsonObject command)
{
    // Compact JSON holds no raw line break, so the newline ends exactly one command.
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
}

void AiortcPeer::suspend()
{
    // The id is 0 when no process runs, and kill() with 0 would stop the test's own process group.
    if (m_process.processId() > 0)
        ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void AiortcPeer::resume()
{
    if (m_process.processId() > 0)
        ::kill(pid_t(m_process.processId()), SIGCONT);
}

void AiortcPeer::readLines()
{
    m_buffer += m_process.readAllStandardOutput();
    qsizetype end;
    // A read may end inside a line: the unfinished rest stays in the buffer until its newline
    // comes.
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.isEmpty())
            continue;
        events.append(event);
        if (onEvent)
            onEvent(event);
    }
}

QList<QJsonObject> AiortcPeer::eventsNamed(const QString& name) const
{
    QList<QJsonObject> found;
    for (const QJsonObject& event : events)
        if (event.value(QStringLiteral("event")).toString() == name)
            found.append(event);
    return found;
}

bool AiortcPeer::waitFor(const QString& name, int from, QJsonObject* found)
{
    return waitUntil([&] {
        for (qsizetype i = from; i < events.size(); ++i)
            if (events[i].value(QStringLiteral("event")).toString() == name) {
                if (found)
                    *found = events[i];
                return true;
            }
        return false;
    });
}

} // namespace parlor::test
