#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>

#include <functional>

namespace parlor::test
{

// tests/peer/direct_peer.py: the agent's direct side on aiortc, in a process of its own, driven
// by JSON lines. Its events are collected on the main thread.
class AiortcPeer
{
public:
    AiortcPeer();
    ~AiortcPeer();

    // Starts the process and waits for its "ready"; false (with the reason in `failure`) if not.
    bool start();
    void command(QJsonObject command);
    // Stops the process where it is (SIGSTOP) and lets it go on (SIGCONT): a far side that
    // answers nothing, neither connectivity checks nor channel closes, while stopped.
    void suspend();
    void resume();

    // Calls `onEvent` for every event as it arrives, besides keeping it.
    std::function<void(const QJsonObject&)> onEvent;
    QList<QJsonObject> events;

    QList<QJsonObject> eventsNamed(const QString& name) const;
    // Waits (running the event loop) for the first event of that name, from `from` on.
    bool waitFor(const QString& name, int from = 0, QJsonObject* found = nullptr);
    QString failure;

private:
    void readLines();

    QProcess m_process;
    QByteArray m_buffer;
};

} // namespace parlor::test
