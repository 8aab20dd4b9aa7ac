/*
 * Runs the Python test peer as a child process and turns its line-by-line JSON on stdin and stdout
 * into calls a test can make one after the other. `start()` has to succeed first: it launches the
 * process and waits for the ready line that holds the URL and the CA path. From then on
 * `command()` writes one object under a fresh id and waits until `readLines()` has filed the reply
 * with that id, or the process has ended. The other queries are built on `command()`, and the log
 * queries go through `sync()` before they ask. A missing reply or an unclean exit fails the
 * current test.
 */
#include "PeerProcess.h"

#include "AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace parlor::test
{

PeerProcess::PeerProcess(QStringList settings)
    : m_settings(std::move(settings))
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
}

PeerProcess::~PeerProcess()
{
    // The process has to end here, while the buffer and the reply map that `readLines()` fills
    // still exist: members declared after `m_process` are destroyed before it.
    stop();
}

bool PeerProcess::start()
{
    QStringList arguments { QStringLiteral(PARLORVINE_PEER_DIR "/peer.py"), QStringLiteral("serve"),
        QStringLiteral("--quiet"), QStringLiteral("--size"), QStringLiteral("320x180") };
    // Two settings add four arguments. They reach the peer as a list with no shell between, so
    // spaces in a setting need no quoting.
    for (const QString& setting : m_settings)
        arguments << QStringLiteral("--set") << setting;
    // Only stderr is passed through to the test's own output; stdout stays with this class,
    // because it carries the protocol.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process.waitForStarted(30'000)) {
        m_lastError = m_process.errorString();
        return false;
    }
    // Certificates and the listening socket take a moment on a busy machine.
    if (!waitUntil([this] { return !m_ready.isEmpty() || m_process.state() == QProcess::NotRunning; }, 60'000)
        || m_ready.isEmpty()) {
        // The wait also ends when the process dies, so the state tells an early exit from a peer
        // that is merely slow.
        m_lastError = m_process.state() == QProcess::NotRunning
            ? QStringLiteral("the peer %1 before its ready line").arg(exitDescription())
            : QStringLiteral("no ready line from the peer within 60 s");
        return false;
    }
    m_url = m_ready.value("url").toString();
    m_caPath = m_ready.value("ca").toString();
    return true;
}

// Does nothing when the process has already ended, so a test may call it before the destructor
// does.
void PeerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // EOF on stdin ends the peer
    if (!m_process.waitForFinished(15'000)) {
        // A peer that does not end on EOF hangs inside (a stuck encoder, say): a fault to see.
        ADD_FAILURE() << "the test peer did not exit within 15 s of the end of its input; killed";
        m_process.kill();
        m_process.waitForFinished(5'000);
        // Returns before the exit check below, so a killed peer is not reported a second time as
        // crashed.
        return;
    }
    if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0)
        ADD_FAILURE() << "the test peer " << exitDescription().toStdString();
}

QString PeerProcess::exitDescription() const
{
    // The exit code means something only after a normal exit, hence the crash is asked about
    // first.
    if (m_process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("crashed");
    return QStringLiteral("exited with code %1").arg(m_process.exitCode());
}

void PeerProcess::readLines()
{
    m_buffer += m_process.readAllStandardOutput();
    // Output arrives in arbitrary pieces: of `{"id":1}\n{"id"` the first object is filed and the
    // rest stays in the buffer for the next read. A line that is not a JSON object parses to an
    // empty one and is passed over.
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value("event").toString() == QLatin1String("ready") && m_ready.isEmpty())
            m_ready = object;
        else if (object.contains("id"))
            m_replies[object.value("id").toInteger()] = object;
    }
}

QJsonObject PeerProcess::command(const QString& name, QJsonObject args, int timeoutMs)
{
    // Ids start at 1 and are not reused, so a reply that comes after its command gave up cannot be
    // taken for a later command's.
    const qint64 id = ++m_nextId;
    args.insert("cmd", name);
    args.insert("id", id);
    // The compact form has no line breaks, which keeps one command on one line.
    const QByteArray line = QJsonDocument(args).toJson(QJsonDocument::Compact);
    const auto gone = [this] { return m_process.state() == QProcess::NotRunning; };
    if (!gone())
        m_process.write(line + '\n');
    waitUntil([&] { return m_replies.count(id) > 0 || gone(); }, timeoutMs);
    readLines(); // a reply written just before the peer ended
    if (m_replies.count(id) == 0) {
        const QString error = gone() ? QStringLiteral("the test peer %1 before it answered %2")
                                           .arg(exitDescription(), QString::fromUtf8(line))
                                     : QStringLiteral("the test peer did not answer %1 within %2 s")
                                           .arg(QString::fromUtf8(line))
                                           .arg(timeoutMs / 1000.0);
        ADD_FAILURE() << error.toStdString();
        // The `unanswered` mark lets callers tell a refusal from silence and not fail the test
        // twice for the same cause.
        return QJsonObject { { "ok", false }, { "error", error }, { "unanswered", true } };
    }
    QJsonObject reply = m_replies[id];
    m_replies.erase(id);
    return reply;
}

QJsonObject PeerProcess::expectOk(const QString& name, QJsonObject args)
{
    const QJsonObject reply = command(name, args);
    // An unanswered command has failed the test already.
    EXPECT_TRUE(reply.value("ok").toBool() || reply.value("unanswered").toBool())
        << name.toStdString() << ": " << reply.value("error").toString().toStdString();
    return reply;
}

QJsonObject PeerProcess::waitEvent(
    const QString& event, QJsonObject match, qint64 since, double timeoutSeconds)
{
    // The local limit is 30 s longer than the peer's own (30 s there gives 60,000 ms here), so the
    // peer can report its time-out itself.
    const QJsonObject reply = command(QStringLiteral("wait"),
        { { "event", event }, { "match", match }, { "since", since }, { "timeout", timeoutSeconds } },
        int(timeoutSeconds * 1000) + 30'000);
    if (reply.value("ok").toBool())
        return reply.value("event").toObject();
    if (!reply.value("unanswered").toBool()) {
        ADD_FAILURE() << "the test peer saw no " << event.toStdString() << " event matching "
                      << QJsonDocument(match).toJson(QJsonDocument::Compact).toStdString() << " after #"
                      << since << " within " << timeoutSeconds << " s ("
                      << reply.value("error").toString().toStdString() << ")";
    }
    return {};
}

bool PeerProcess::sync()
{
    drainEvents();
    const QJsonObject reply = command(QStringLiteral("sync"));
    EXPECT_TRUE(reply.value("ok").toBool() || reply.value("unanswered").toBool())
        << "the viewer's messages may still be on the way: " << reply.value("error").toString().toStdString();
    // True even when the peer answered with an error: the test has failed by then, but the log can
    // still be read.
    return !reply.value("unanswered").toBool();
}

QJsonArray PeerProcess::events(const QString& event, QJsonObject match, qint64 since)
{
    if (!sync())
        return {}; // failed already
    return command(QStringLiteral("events"), { { "event", event }, { "match", match }, { "since", since } })
        .value("events")
        .toArray();
}

QJsonArray PeerProcess::violations(qint64 since)
{
    if (!sync())
        return {}; // failed already
    const QJsonObject reply = command(QStringLiteral("violations"), { { "since", since } });
    EXPECT_TRUE(reply.value("ok").toBool() || reply.value("unanswered").toBool())
        << "the test peer did not list its violations: " << reply.value("error").toString().toStdString();
    return reply.value("violations").toArray();
}

} // namespace parlor::test
