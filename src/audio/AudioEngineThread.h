#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace parlor
{

// The thread that Qt Multimedia's sources and sinks of one player live on. It runs its own
// event loop (the sound server's pull timers and device notifications need one), unlike a
// SerialQueue. Objects made on it must also be destroyed on it: the owner does that with
// `runBlocking` before the thread goes away.
class AudioEngineThread final
{
public:
    explicit AudioEngineThread(const QString& name);
    ~AudioEngineThread();

    AudioEngineThread(const AudioEngineThread&) = delete;
    AudioEngineThread& operator=(const AudioEngineThread&) = delete;

    // Runs `work` on the thread later; safe from any thread.
    void post(std::function<void()> work);
    // Runs `work` on the thread and waits for it. Never from the thread itself. Only for
    // creation and teardown of the thread's objects, which take a few milliseconds.
    void runBlocking(const std::function<void()>& work);

    bool isCurrent() const { return QThread::currentThread() == &m_thread; }

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context; // lives on m_thread; the target of posted work
};

} // namespace parlor
