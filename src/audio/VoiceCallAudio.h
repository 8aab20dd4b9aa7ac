#pragma once

#include "audio/CallAudio.h"
#include "audio/OpusCodec.h"

#include <QByteArray>
#include <QObject>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class QAudioSource;
class QTimer;

namespace parlor
{

class AudioSinkOutput;
class EchoCanceller;

// The audio engine of one call: microphone capture with echo cancellation, Opus encoding into
// frames of 80 bytes at most, and playback of the received frames.
//
// Capture and playback run on the audio engine's thread (a QThread with an event loop, which Qt
// Multimedia needs): the capture handler only cancels the echo and hands the block over through a
// stream that keeps the newest 3 seconds; encoding and decoding run on the main thread. Playback
// is a pull-mode device over the decoded buffers; `scheduled` is the number of them the sink has
// not taken yet, and a frame that arrives while 10 wait is dropped (200 ms).
class VoiceCallAudio final : public QObject, public CallAudio
{
    Q_OBJECT

public:
    struct Devices {
        QByteArray inputId; // empty: the default microphone
        QByteArray outputId; // empty: the default output
    };

    static constexpr int playbackLimit = 10;
    static constexpr qint64 declaredBitrate = 32000;

    // Starts capture and playback; throws ParlorError ("Parlorvine.VoiceCall", code 1) when a
    // codec, the microphone or the output cannot be had.
    static QCoro::Task<std::unique_ptr<CallAudio>> create(Callbacks callbacks, Devices devices = {});

    ~VoiceCallAudio() override;

    void decodeVoiceFrame(const VoiceFramePayload& frame) override;
    void setMuted(bool muted) override { m_muted = muted; }
    bool isMuted() const override { return m_muted; }
    void stop() override;

    qint64 sequence() const { return m_sequence; }
    qint64 lastSequence() const { return m_lastSequence; }
    qint64 undecodableFrameCount() const { return m_undecodable.count(); }
    int scheduled() const;

    // Drops the decoded buffers the sink has not taken yet; for measurements that must not fill
    // the playback queue faster than real time.
    void discardScheduled();
    // Feeds captured samples as the capture handler does (48 kHz mono, after echo
    // cancellation); for tests of the encoding path.
    void encodeCaptured(const std::vector<float>& block);

private:
    VoiceCallAudio(Callbacks callbacks, Devices devices);
    QCoro::Task<void> start();
    void takeCaptured(std::vector<float> block); // audio thread
    void drainCapture();
    void fail(const QString& reason);

    Callbacks m_callbacks;
    Devices m_devices;
    bool m_muted = false;
    OpusEncoderPointer m_encoder;
    OpusDecoderPointer m_decoder;
    std::vector<float> m_samples;
    qint64 m_sequence = 0;
    qint64 m_lastSequence = 0;
    UndecodablePackets m_undecodable { QStringLiteral("VOICE_CALL") };
    bool m_running = false; // the start has finished
    bool m_stopped = false;
    bool m_failed = false;

    std::shared_ptr<EchoCanceller> m_canceller;
    std::unique_ptr<AudioSinkOutput> m_output;
    // Made, used and destroyed on the output's thread.
    std::unique_ptr<QAudioSource> m_source;
    std::unique_ptr<QTimer> m_deviceCheck;

    // The capture stream: the newest 3 s, filled on the audio thread, taken on the main thread.
    std::mutex m_captureMutex;
    std::deque<std::vector<float>> m_captured;
    qsizetype m_capturedSamples = 0;
};

} // namespace parlor
