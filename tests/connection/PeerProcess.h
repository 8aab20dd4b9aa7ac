#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>

namespace parlor::test
{

// The test peer (tests/peer/peer.py) as a child process: a fake service and agent on 127.0.0.1
// over TLS, driven through its JSON control protocol on stdin/stdout.
class PeerProcess
{
public:
    explicit PeerProcess(QStringList settings = {});
    ~PeerProcess();

    // Starts the peer and waits for its ready line; false (with the reason in `lastError`) when
    // it does not come up.
    bool start();
    void stop();

    const QString& url() const { return m_url; }
    const QString& caPath() const { return m_caPath; }
    QJsonObject demoAccount() const { return m_ready.value("account").toObject(); }
    QString lastError() const { return m_lastError; }
    // The peer's process id (0 when it is not running), for reading its CPU time.
    qint64 processId() const { return m_process.processId(); }

    // Runs one command and returns its reply. When none comes (the peer exited, or the time ran
    // out) the current test fails naming the command, and the reply is {"ok": false, "error": ...}.
    QJsonObject command(const QString& name, QJsonObject args = {}, int timeoutMs = 60'000);
    // The reply's "ok" field, failing the current test with the error when it is false.
    QJsonObject expectOk(const QString& name, QJsonObject args = {});

    qint64 lastSeq() { return command("status").value("lastSeq").toInteger(); }
    // The first event named `event` since `since` that matches `match`; on time-out the test
    // fails naming what it waited for, and the result is an empty object.
    QJsonObject waitEvent(
        const QString& event, QJsonObject match = {}, qint64 since = 0, double timeoutSeconds = 30);

    // The sentinel behind everything the viewer wrote so far: lets the viewer's queued work run,
    // then returns once the peer has read each open session socket up to a ping sent now (the
    // viewer's pong travels behind its earlier messages). Fails the test when a pong is missing;
    // false when the peer did not answer at all.
    bool sync();
    // Both read the peer's log after a `sync`, so a check that the viewer sent nothing cannot
    // pass while its message is still on the way.
    QJsonArray events(const QString& event, QJsonObject match = {}, qint64 since = 0);
    // Fails the test when the peer does not answer (an empty list would read as "all well").
    QJsonArray violations(qint64 since);

private:
    void readLines();
    QString exitDescription() const;

    QStringList m_settings;
    QProcess m_process;
    QByteArray m_buffer;
    QJsonObject m_ready;
    std::map<qint64, QJsonObject> m_replies;
    qint64 m_nextId = 0;
    QString m_url;
    QString m_caPath;
    QString m_lastError;
};

} // namespace parlor::test
