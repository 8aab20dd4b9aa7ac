#pragma once

#include "audio/AudioEngineThread.h"
#include "audio/PcmOutput.h"
#include "audio/PcmPlaybackQueue.h"
#include "core/ParlorError.h"

#include <QAudioDevice>
#include <QByteArray>

#include <atomic>

#include <functional>
#include <memory>

class QAudioSink;
class QTimer;

namespace parlor
{

// Plays buffers through a QAudioSink in pull mode on an audio thread of its own.
//
// Creation checks the device and the format on the calling (main) thread and throws the
// thrower's error when either is missing; the sink itself starts on the audio thread. A sink
// that fails later, or the loss of its device, is reported once through `onFailure` on the
// thread that created this object.
class AudioSinkOutput final : public QObject, public PcmOutput
{
    Q_OBJECT

public:
    struct Options {
        QByteArray deviceId; // empty: the default output
        int channels = 2;
        int limit = 25;
        PcmPlaybackQueue::Overflow overflow = PcmPlaybackQueue::Overflow::DropOldest;
        // The sink's own buffer: what the sound server holds beyond our queue.
        int bufferMilliseconds = 100;
        std::function<void(const float* samples, qsizetype frames)> onConsumed;
        std::function<void(const QString& reason)> onFailure;
        // The error when there is no such device at all; null: what `makeError` makes of it.
        ParlorError (*noDeviceError)() = nullptr;
    };

    // Throws what `makeError` makes of the reason when there is no such device or it cannot
    // play 48 kHz float with the channel count.
    AudioSinkOutput(Options options, ParlorError (*makeError)(const QString& reason));
    ~AudioSinkOutput() override;

    bool play(std::vector<float> samples) override;
    int waitingBuffers() const override;
    void flush() override;
    // Once the failure was reported (on the creating thread), whether or not `onFailure` is set.
    bool hasFailed() const override { return m_failed; }

    const QAudioDevice& device() const { return m_device; }
    // The thread the sink runs on; a call's capture runs on it too.
    AudioEngineThread& engineThread() { return m_thread; }
    qint64 droppedBuffers() const { return m_queue->droppedBuffers(); }
    // Whether the sink has asked for audio once: the sound server's stream runs.
    bool hasStarted() const { return m_queue->hasBeenRead(); }
    // Tells the sink again that audio may be waiting (a sink that found none stops asking).
    void nudge();
    // The sink's buffer in bytes once it started; 0 before.
    qsizetype sinkBufferBytes() const { return m_sinkBufferBytes.load(); }

private:
    void reportFailure(const QString& reason);

    Options m_options;
    QAudioDevice m_device;
    std::shared_ptr<PcmPlaybackQueue> m_queue;
    AudioEngineThread m_thread;
    // Made, used and destroyed on m_thread.
    std::unique_ptr<QAudioSink> m_sink;
    std::unique_ptr<QTimer> m_deviceCheck;
    std::atomic<qsizetype> m_sinkBufferBytes { 0 };
    bool m_failed = false; // main thread
};

} // namespace parlor
