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

    // Runs one command and returns its reply ({"ok": false, "error": ...} on failure or time-out).
    QJsonObject command(const QString& name, QJsonObject args = {}, int timeoutMs = 60'000);
    // The reply's "ok" field, failing the current test with the error when it is false.
    QJsonObject expectOk(const QString& name, QJsonObject args = {});

    qint64 lastSeq() { return command("status").value("lastSeq").toInteger(); }
    // The first event named `event` since `since` that matches `match`; an empty object on time-out.
    QJsonObject waitEvent(
        const QString& event, QJsonObject match = {}, qint64 since = 0, double timeoutSeconds = 30);
    QJsonArray events(const QString& event, QJsonObject match = {}, qint64 since = 0);
    QJsonArray violations(qint64 since);

private:
    void readLines();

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
