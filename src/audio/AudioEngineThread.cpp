#include "audio/AudioEngineThread.h"

#include <QMetaObject>

namespace parlor
{

AudioEngineThread::AudioEngineThread(const QString& name)
    : m_context(std::make_unique<QObject>())
{
    m_thread.setObjectName(name);
    m_context->moveToThread(&m_thread);
    m_thread.start(QThread::TimeCriticalPriority);
}

AudioEngineThread::~AudioEngineThread()
{
    // The thread deletes its context as it finishes; work queued behind this point is dropped
    // with it, and the owner has already torn down what such work would touch.
    m_context.release()->deleteLater();
    m_thread.quit();
    m_thread.wait();
}

void AudioEngineThread::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(work), Qt::QueuedConnection);
}

void AudioEngineThread::runBlocking(const std::function<void()>& work)
{
    Q_ASSERT(!isCurrent());
    QMetaObject::invokeMethod(
        m_context.get(), [&work] { work(); }, Qt::BlockingQueuedConnection);
}

} // namespace parlor
