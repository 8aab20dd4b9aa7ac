#pragma once

#include <QIODevice>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace parlor
{

// The pull-mode device a QAudioSink reads from: decoded buffers (interleaved 32-bit float) wait
// here until the sink has taken every sample of them. `waitingBuffers` is the design's count of
// buffers scheduled and not yet played; it falls as the sink consumes. Buffers come from the
// main thread, the sink reads on the audio thread: the queue is guarded by a mutex held only for
// copies.
class PcmPlaybackQueue final : public QIODevice
{
    Q_OBJECT

public:
    // What happens to a buffer handed in while `limit` buffers already wait.
    enum class Overflow { DropNew, DropOldest };

    // `onConsumed` (optional) sees every sample the sink takes, on the audio thread: the echo
    // canceller's far end.
    PcmPlaybackQueue(int channels, int limit, Overflow overflow,
        std::function<void(const float* samples, qsizetype frames)> onConsumed = {});

    // Returns false when the buffer was dropped (only with DropNew).
    bool enqueue(std::vector<float> samples);
    int waitingBuffers() const;
    // Buffers dropped by the limit so far.
    qint64 droppedBuffers() const;
    void clear();
    // Whether the sink has read (or tried to read) at least once.
    bool hasBeenRead() const { return m_read.load(); }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const int m_channels;
    const int m_limit;
    const Overflow m_overflow;
    const std::function<void(const float*, qsizetype)> m_onConsumed;
    mutable std::mutex m_mutex;
    std::deque<std::vector<float>> m_buffers;
    qsizetype m_frontOffset = 0; // samples of the front buffer already taken
    qint64 m_dropped = 0;
    std::atomic<bool> m_read { false };
};

} // namespace parlor
