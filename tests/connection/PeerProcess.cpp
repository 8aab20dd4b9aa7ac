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
    stop();
}

bool PeerProcess::start()
{
    QStringList arguments { QStringLiteral(PARLORVINE_PEER_DIR "/peer.py"), QStringLiteral("serve"),
        QStringLiteral("--quiet"), QStringLiteral("--size"), QStringLiteral("320x180") };
    for (const QString& setting : m_settings)
        arguments << QStringLiteral("--set") << setting;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process.waitForStarted(30'000)) {
        m_lastError = m_process.errorString();
        return false;
    }
    // Certificates and the listening socket take a moment on a busy machine.
    if (!waitUntil([this] { return !m_ready.isEmpty() || m_process.state() == QProcess::NotRunning; }, 60'000)
        || m_ready.isEmpty()) {
        m_lastError = QStringLiteral("no ready line from the peer");
        return false;
    }
    m_url = m_ready.value("url").toString();
    m_caPath = m_ready.value("ca").toString();
    return true;
}

void PeerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // EOF on stdin ends the peer
    if (!m_process.waitForFinished(15'000)) {
        m_process.kill();
        m_process.waitForFinished(5'000);
    }
}

void PeerProcess::readLines()
{
    m_buffer += m_process.readAllStandardOutput();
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
    const qint64 id = ++m_nextId;
    args.insert("cmd", name);
    args.insert("id", id);
    m_process.write(QJsonDocument(args).toJson(QJsonDocument::Compact) + '\n');
    if (!waitUntil([&] { return m_replies.count(id) > 0; }, timeoutMs))
        return QJsonObject { { "ok", false }, { "error", "no reply to " + name } };
    QJsonObject reply = m_replies[id];
    m_replies.erase(id);
    return reply;
}

QJsonObject PeerProcess::expectOk(const QString& name, QJsonObject args)
{
    const QJsonObject reply = command(name, args);
    EXPECT_TRUE(reply.value("ok").toBool())
        << name.toStdString() << ": " << reply.value("error").toString().toStdString();
    return reply;
}

QJsonObject PeerProcess::waitEvent(
    const QString& event, QJsonObject match, qint64 since, double timeoutSeconds)
{
    const QJsonObject reply = command(QStringLiteral("wait"),
        { { "event", event }, { "match", match }, { "since", since }, { "timeout", timeoutSeconds } },
        int(timeoutSeconds * 1000) + 30'000);
    return reply.value("ok").toBool() ? reply.value("event").toObject() : QJsonObject();
}

QJsonArray PeerProcess::events(const QString& event, QJsonObject match, qint64 since)
{
    return command(QStringLiteral("events"), { { "event", event }, { "match", match }, { "since", since } })
        .value("events")
        .toArray();
}

QJsonArray PeerProcess::violations(qint64 since)
{
    return command(QStringLiteral("violations"), { { "since", since } }).value("violations").toArray();
}

} // namespace parlor::test
