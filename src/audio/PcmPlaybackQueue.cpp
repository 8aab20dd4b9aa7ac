/*
 * A bounded queue of sample buffers that a sink reads as a QIODevice. Producer and sink may be on
 * different threads, so one mutex guards the buffers, the read offset and the drop count. The
 * signal and the consumer callback run after the lock is released, so a handler can call back into
 * the queue. The front buffer may be partly read: m_frontOffset counts its floats already taken
 * and must return to 0 whenever that buffer leaves.
 */
#include "audio/PcmPlaybackQueue.h"

#include <algorithm>
#include <cstring>

namespace parlor
{

PcmPlaybackQueue::PcmPlaybackQueue(int channels, int limit, Overflow overflow,
    std::function<void(const float* samples, qsizetype frames)> onConsumed)
    : m_channels(channels)
    , m_limit(limit)
    , m_overflow(overflow)
    , m_onConsumed(std::move(onConsumed))
{
    // Unbuffered: a read-ahead buffer of QIODevice would empty the queue before the sink asks.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool PcmPlaybackQueue::enqueue(std::vector<float> samples)
{
    // Counts as accepted, but is not stored, since an empty buffer would use up a place under the
    // limit.
    if (samples.empty())
        return true;
    bool wasEmpty = false;
    {
        const std::lock_guard lock(m_mutex);
        // The limit counts buffers, whatever their length: 25 buffers of 20 ms hold half a second.
        if (int(m_buffers.size()) >= m_limit) {
            ++m_dropped;
            if (m_overflow == Overflow::DropNew)
                return false;
            // The oldest buffer goes even when partly read, and its unread rest is lost; the new
            // one is still accepted.
            m_buffers.pop_front();
            m_frontOffset = 0;
        }
        // Taken after the drop: with a limit of 1 the drop empties the queue, and the sink must be
        // told again.
        wasEmpty = m_buffers.empty();
        m_buffers.push_back(std::move(samples));
    }
    // A pull-mode sink that found nothing stops asking until the device says it has data again.
    if (wasEmpty)
        Q_EMIT readyRead();
    return true;
}

int PcmPlaybackQueue::waitingBuffers() const
{
    const std::lock_guard lock(m_mutex);
    return int(m_buffers.size());
}

qint64 PcmPlaybackQueue::droppedBuffers() const
{
    const std::lock_guard lock(m_mutex);
    return m_dropped;
}

void PcmPlaybackQueue::clear()
{
    const std::lock_guard lock(m_mutex);
    m_buffers.clear();
    m_frontOffset = 0;
}

qint64 PcmPlaybackQueue::bytesAvailable() const
{
    const std::lock_guard lock(m_mutex);
    qint64 samples = 0;
    for (const std::vector<float>& buffer : m_buffers)
        samples += qint64(buffer.size());
    // The offset is in floats, not bytes. Two buffers of 1,920 floats with 480 already read leave
    // 3,360 floats, or 13,440 bytes.
    return (samples - m_frontOffset) * qint64(sizeof(float)) + QIODevice::bytesAvailable();
}

qint64 PcmPlaybackQueue::readData(char* data, qint64 maxSize)
{
    // Whole frames only: a sink that got half a stereo frame would swap the channels.
    const qsizetype frameBytes = qsizetype(sizeof(float)) * m_channels;
    // For stereo and a maxSize of 4,100 bytes this is 512 frames, so 1,024 floats or 4,096 bytes;
    // the odd 4 bytes stay unused.
    const qsizetype wanted = qsizetype(maxSize) / frameBytes * m_channels;
    // Set even when nothing waits: it records that a read was made, not that it got audio.
    m_read = true;
    auto* out = reinterpret_cast<float*>(data);
    qsizetype copied = 0;
    {
        const std::lock_guard lock(m_mutex);
        // One read may span several buffers or stop within one. When the queue runs dry the result
        // is short, and 0 rather than an error if nothing was there.
        while (copied < wanted && !m_buffers.empty()) {
            const std::vector<float>& front = m_buffers.front();
            const qsizetype take = std::min(wanted - copied, qsizetype(front.size()) - m_frontOffset);
            std::memcpy(out + copied, front.data() + m_frontOffset, size_t(take) * sizeof(float));
            copied += take;
            m_frontOffset += take;
            if (m_frontOffset == qsizetype(front.size())) {
                m_buffers.pop_front();
                m_frontOffset = 0;
            }
        }
    }
    // Runs on the reading thread with exactly the samples just copied out, counted in frames; an
    // empty read is not announced.
    if (m_onConsumed && copied > 0)
        m_onConsumed(out, copied / m_channels);
    return qint64(copied) * qint64(sizeof(float));
}

} // namespace parlor
