#pragma once

#include "audio/AudioFormats.h"

#include <QAudioSource>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace parlor::test
{

// The devices of tests/audio/run-with-pulse.sh.
inline const QByteArray sinkId = "test_sink";
inline const QByteArray monitorId = "test_sink_monitor";
inline const QByteArray micId = "test_mic";

// Runs pactl with `arguments`; its output, or nothing when it failed.
inline std::optional<QString> pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10'000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

inline QAudioDevice inputById(const QByteArray& id)
{
    return findAudioDevice(QMediaDevices::audioInputs(), {}, id);
}

inline QAudioDevice outputById(const QByteArray& id)
{
    return findAudioDevice(QMediaDevices::audioOutputs(), {}, id);
}

// Records what reaches the null sink, from its remapped monitor: 48 kHz float, interleaved.
class MonitorRecorder
{
public:
    // The buffer is a second by default: the main thread of a sanitizer build may be late to
    // read, and a full buffer loses audio. A measurement of time wants a small one.
    explicit MonitorRecorder(int channels = 2, int bufferMilliseconds = 1000)
        : m_channels(channels)
        , m_source(inputById(monitorId), floatFormat48k(channels))
    {
        m_source.setBufferSize(48 * bufferMilliseconds * 4 * channels);
        m_io = m_source.start();
        if (m_io) {
            QObject::connect(m_io, &QIODevice::readyRead, m_io, [this] {
                const QByteArray bytes = m_io->readAll();
                const auto* f = reinterpret_cast<const float*>(bytes.constData());
                samples.insert(samples.end(), f, f + bytes.size() / qsizetype(sizeof(float)));
            });
        }
    }
    ~MonitorRecorder() { m_source.stop(); }

    bool isRecording() const { return m_io != nullptr; }
    qsizetype frames() const { return qsizetype(samples.size()) / m_channels; }
    // Forgets what came so far (the first read of a monitor brings old silence).
    void clear() { samples.clear(); }

    std::vector<float> samples;

private:
    int m_channels;
    QAudioSource m_source;
    QIODevice* m_io = nullptr;
};

// Feeds the test microphone at real time: every 20 ms the next 960 samples of `next`, called on a
// thread of the feeder's own, so that the microphone keeps time while the main thread stalls.
class MicFeeder
{
public:
    explicit MicFeeder(std::function<std::vector<float>(qint64 firstSample, int count)> next)
        : m_next(std::move(next))
    {
        m_fd = ::open(qgetenv("PARLORVINE_TEST_MIC_FIFO").constData(), O_WRONLY | O_NONBLOCK);
        if (m_fd >= 0)
            m_thread = std::thread([this] { run(); });
    }
    ~MicFeeder()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }

private:
    void run()
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_stop) {
            // Keep pace with the wall clock, so that a late wake-up does not slow the microphone.
            const qint64 due = clock.elapsed() * 48;
            while (m_written < due) {
                const std::vector<float> block = m_next(m_written, 960);
                if (::write(m_fd, block.data(), block.size() * sizeof(float)) < 0)
                    break;
                m_written += 960;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::function<std::vector<float>(qint64, int)> m_next;
    int m_fd = -1;
    qint64 m_written = 0;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace parlor::test
