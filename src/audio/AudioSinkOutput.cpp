/*
 * Joins a queue that the caller fills to a sink that drains it on an audio thread. The constructor
 * checks device and format first, then posts the sink's setup, so it can return before the sink
 * runs. From then on play and flush touch only the queue, and the sink reads from it at its own
 * pace. Failures noticed on the audio thread travel back to this object's thread before anyone
 * hears of them.
 */
#include "audio/AudioSinkOutput.h"

#include "audio/AudioFormats.h"
#include "audio/OpusCodec.h"

#include <QAudioSink>
#include <QMediaDevices>
#include <QTimer>

namespace parlor
{

AudioSinkOutput::AudioSinkOutput(Options options, ParlorError (*makeError)(const QString& reason))
    : m_options(std::move(options))
    , m_thread(QStringLiteral("app.parlorvine.viewer.audio-output"))
{
    m_device = findAudioDevice(
        QMediaDevices::audioOutputs(), QMediaDevices::defaultAudioOutput(), m_options.deviceId);
    if (m_device.isNull())
        throw m_options.noDeviceError ? m_options.noDeviceError()
                                      : makeError(QStringLiteral("no audio output"));
    const QAudioFormat format = floatFormat48k(m_options.channels);
    if (!m_device.isFormatSupported(format))
        throw makeError(QStringLiteral("output does not take 48 kHz float"));
    m_queue = std::make_shared<PcmPlaybackQueue>(
        m_options.channels, m_options.limit, m_options.overflow, m_options.onConsumed);
    // Frames per millisecond times length, channels and 4 bytes per float: 48 * 100 * 2 * 4 =
    // 38,400 bytes for 100 ms of stereo.
    const int bufferBytes = opusSampleRate / 1000 * m_options.bufferMilliseconds * m_options.channels * 4;
    // Capturing `this` holds because the destructor's blocking call queues behind this work and so
    // cannot overtake it.
    m_thread.post([this, format, bufferBytes] {
        m_sink = std::make_unique<QAudioSink>(m_device, format);
        m_sink->setBufferSize(bufferBytes);
        // With the sink as context the handler runs on the audio thread and ends with the sink. An
        // underrun is not among the errors tested, so a gap in the audio does not count as
        // failure.
        QObject::connect(m_sink.get(), &QAudioSink::stateChanged, m_sink.get(), [this](QAudio::State) {
            const QAudio::Error error = m_sink->error();
            if (error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError)
                reportFailure(QStringLiteral("output error %1").arg(int(error)));
        });
        // Created here because a QTimer fires on the thread it belongs to. It keeps firing after a
        // removal; m_failed absorbs the repeats.
        m_deviceCheck = std::make_unique<QTimer>();
        QObject::connect(m_deviceCheck.get(), &QTimer::timeout, m_deviceCheck.get(), [this] {
            if (!containsAudioDevice(QMediaDevices::audioOutputs(), m_device.id()))
                reportFailure(QStringLiteral("output device removed"));
        });
        m_deviceCheck->start(deviceCheckIntervalMs);
        m_sink->start(m_queue.get());
        // Buffers handed in while the sink was starting announced themselves to nobody.
        Q_EMIT m_queue->readyRead();
        // Read back after start, since the sink may settle on another size than the one requested.
        m_sinkBufferBytes = m_sink->bufferSize();
        if (m_sink->error() != QAudio::NoError)
            reportFailure(QStringLiteral("output did not start"));
    });
}

AudioSinkOutput::~AudioSinkOutput()
{
    // The sink and the timer belong to the audio thread, so they are destroyed there, while that
    // thread still runs and the queue still exists.
    m_thread.runBlocking([this] {
        if (m_sink)
            m_sink->stop();
        m_sink.reset();
        m_deviceCheck.reset();
    });
}

void AudioSinkOutput::reportFailure(const QString& reason)
{
    // Queued onto the thread this object lives on, so m_failed needs no lock. Reports still
    // pending when the object is destroyed are discarded with it.
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            if (m_failed)
                return;
            m_failed = true;
            if (m_options.onFailure)
                m_options.onFailure(reason);
        },
        Qt::QueuedConnection);
}

void AudioSinkOutput::nudge()
{
    // The lambda holds its own reference to the queue and emits on the audio thread, where the
    // sink lives.
    m_thread.post([queue = m_queue] { Q_EMIT queue->readyRead(); });
}

bool AudioSinkOutput::play(std::vector<float> samples)
{
    return m_queue->enqueue(std::move(samples));
}

int AudioSinkOutput::waitingBuffers() const
{
    return m_queue->waitingBuffers();
}

void AudioSinkOutput::flush()
{
    m_queue->clear();
}

} // namespace parlor
