#include "audio/VoiceCallAudio.h"

#include "audio/AudioErrors.h"
#include "audio/AudioFormats.h"
#include "audio/AudioSinkOutput.h"
#include "audio/EchoCanceller.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "protocol/StrictBase64.h"

#include <QAudioSource>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QPromise>
#include <QTimer>

#include <algorithm>

namespace parlor
{

namespace
{

// What the capture stream keeps while the main thread stalls (a loaded machine stalls it for
// seconds as a call starts): the backlog goes out at once when the stall ends, so it delays no
// later frame. Beyond this the oldest is dropped.
constexpr qsizetype captureBacklogSamples = 3 * opusSampleRate;
// The pace of a backlog's blocks (of 20 ms mostly): twice real time, which a connection that
// keeps up with speech keeps up with too.
constexpr int backlogFrameIntervalMs = 10;
constexpr qint64 outputStartLimitMs = 10'000;

} // namespace

VoiceCallAudio::VoiceCallAudio(Callbacks callbacks, Devices devices)
    : m_callbacks(std::move(callbacks))
    , m_devices(std::move(devices))
{
}

VoiceCallAudio::~VoiceCallAudio()
{
    stop();
}

QCoro::Task<std::unique_ptr<CallAudio>> VoiceCallAudio::create(Callbacks callbacks, Devices devices)
{
    std::unique_ptr<VoiceCallAudio> audio(new VoiceCallAudio(std::move(callbacks), std::move(devices)));
    co_await audio->start();
    co_return audio;
}

QCoro::Task<void> VoiceCallAudio::start()
{
    try {
        m_encoder = makeVoipEncoder(1);
        m_decoder = makeOpusDecoder(1);
        if (!m_encoder || !m_decoder)
            throw voiceCallError(QStringLiteral("opus codec not created"));
        const QAudioDevice input = findAudioDevice(
            QMediaDevices::audioInputs(), QMediaDevices::defaultAudioInput(), m_devices.inputId);
        if (input.isNull())
            throw noMicrophoneError();
        const QAudioFormat format = floatFormat48k(1);
        if (!input.isFormatSupported(format))
            throw voiceCallError(QStringLiteral("microphone does not give 48 kHz float"));
        try {
            m_canceller = std::make_shared<EchoCanceller>();
        } catch (const std::exception& error) {
            throw voiceCallError(QString::fromUtf8(error.what()));
        }

        AudioSinkOutput::Options options;
        options.deviceId = m_devices.outputId;
        options.channels = 1;
        options.limit = playbackLimit;
        options.overflow = PcmPlaybackQueue::Overflow::DropNew;
        options.onConsumed = [canceller = m_canceller](const float* samples, qsizetype frames) {
            canceller->farEnd(samples, frames);
        };
        options.onFailure = [this](const QString& reason) { fail(reason); };
        m_output = std::make_unique<AudioSinkOutput>(std::move(options), &voiceCallError);

        auto opened = std::make_shared<QPromise<QString>>();
        QFuture<QString> result = opened->future();
        opened->start();
        m_output->engineThread().post([this, input, format, opened] {
            m_source = std::make_unique<QAudioSource>(input, format);
            // Small blocks keep the capture's own delay near one frame.
            m_source->setBufferSize(opusSampleRate / 1000 * 20 * int(sizeof(float)));
            QIODevice* io = m_source->start();
            if (!io || m_source->error() != QAudio::NoError) {
                opened->addResult(QStringLiteral("microphone could not be opened"));
                opened->finish();
                return;
            }
            QObject::connect(io, &QIODevice::readyRead, m_source.get(), [this, io] {
                const QByteArray bytes = io->readAll();
                const auto* samples = reinterpret_cast<const float*>(bytes.constData());
                std::vector<float> processed;
                m_canceller->nearEnd(samples, bytes.size() / qsizetype(sizeof(float)), processed);
                if (!processed.empty())
                    takeCaptured(std::move(processed));
            });
            QObject::connect(
                m_source.get(), &QAudioSource::stateChanged, m_source.get(), [this](QAudio::State) {
                    const QAudio::Error error = m_source->error();
                    if (error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError)
                        QMetaObject::invokeMethod(
                            this,
                            [this, error] { fail(QStringLiteral("microphone error %1").arg(int(error))); },
                            Qt::QueuedConnection);
                });
            m_deviceCheck = std::make_unique<QTimer>();
            QObject::connect(
                m_deviceCheck.get(), &QTimer::timeout, m_deviceCheck.get(), [this, id = input.id()] {
                    if (!containsAudioDevice(QMediaDevices::audioInputs(), id))
                        QMetaObject::invokeMethod(
                            this, [this] { fail(QStringLiteral("microphone removed")); },
                            Qt::QueuedConnection);
                });
            m_deviceCheck->start(deviceCheckIntervalMs);
            opened->addResult(QString());
            opened->finish();
        });
        const QString refusal = co_await result;
        if (!refusal.isEmpty())
            throw voiceCallError(refusal);
        // The sound server takes a while to start a stream (seconds on a loaded machine); the
        // call is not active before its player runs, or the first frames of the other side would
        // fill the queue and the following ones be dropped.
        QElapsedTimer waited;
        waited.start();
        while (!m_output->hasStarted()) {
            if (waited.elapsed() > outputStartLimitMs)
                throw voiceCallError(QStringLiteral("output did not start"));
            m_output->nudge();
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
        m_running = true;
    } catch (...) {
        stop();
        throw;
    }
}

void VoiceCallAudio::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_output) {
        m_output->engineThread().runBlocking([this] {
            if (m_source)
                m_source->stop();
            m_source.reset();
            m_deviceCheck.reset();
        });
        m_output.reset();
    }
    m_encoder.reset();
    m_decoder.reset();
    m_samples.clear();
    const std::lock_guard lock(m_captureMutex);
    m_captured.clear();
    m_capturedSamples = 0;
}

int VoiceCallAudio::scheduled() const
{
    return m_output ? m_output->waitingBuffers() : 0;
}

void VoiceCallAudio::discardScheduled()
{
    if (m_output)
        m_output->flush();
}

void VoiceCallAudio::fail(const QString& reason)
{
    if (m_stopped || m_failed)
        return;
    m_failed = true;
    diagLog(QStringLiteral("VOICE_CALL"), QStringLiteral("audio_failed reason=") + reason);
    if (m_callbacks.failure)
        m_callbacks.failure();
}

void VoiceCallAudio::takeCaptured(std::vector<float> block)
{
    bool wasEmpty = false;
    {
        const std::lock_guard lock(m_captureMutex);
        wasEmpty = m_captured.empty();
        m_capturedSamples += qsizetype(block.size());
        m_captured.push_back(std::move(block));
        while (m_capturedSamples > captureBacklogSamples && m_captured.size() > 1) {
            m_capturedSamples -= qsizetype(m_captured.front().size());
            m_captured.pop_front();
        }
    }
    if (wasEmpty)
        QMetaObject::invokeMethod(this, &VoiceCallAudio::drainCapture, Qt::QueuedConnection);
}

void VoiceCallAudio::drainCapture()
{
    // A backlog goes out at a few times the speed of speech rather than in one burst: the
    // connection keeps only a few frames in flight and skips the rest of a burst.
    std::vector<float> block;
    bool more = false;
    {
        const std::lock_guard lock(m_captureMutex);
        if (m_captured.empty())
            return;
        block = std::move(m_captured.front());
        m_captured.pop_front();
        m_capturedSamples -= qsizetype(block.size());
        more = !m_captured.empty();
    }
    if (m_stopped || m_failed)
        return;
    // What the microphone heard while the engine was still starting is nobody's to hear, and
    // numbering it would make the call's first frame a later one.
    if (m_running)
        encodeCaptured(block);
    if (more && !m_stopped)
        QTimer::singleShot(backlogFrameIntervalMs, Qt::PreciseTimer, this, &VoiceCallAudio::drainCapture);
}

void VoiceCallAudio::encodeCaptured(const std::vector<float>& block)
{
    if (m_muted) {
        // Unmuting must not send what was said while muted.
        m_samples.clear();
        return;
    }
    if (!m_encoder)
        return;
    m_samples.insert(m_samples.end(), block.begin(), block.end());
    qsizetype offset = 0;
    while (qsizetype(m_samples.size()) - offset >= opusFrameSamples) {
        int error = 0;
        const QByteArray packet = encodeOpusFrame(m_encoder.get(),
            std::span<const float>(m_samples.data() + offset, opusFrameSamples), voiceFrameMaximumBytes,
            &error);
        offset += opusFrameSamples;
        if (packet.isEmpty()) {
            m_samples.erase(m_samples.begin(), m_samples.begin() + offset);
            fail(QStringLiteral("opus encode error %1").arg(error));
            return;
        }
        ++m_sequence;
        const VoiceFramePayload frame { m_sequence, QDateTime::currentMSecsSinceEpoch(), opusSampleRate, 1,
            declaredBitrate, QString::fromLatin1(packet.toBase64()) };
        if (m_callbacks.packet)
            m_callbacks.packet(frame);
        if (m_stopped)
            return; // the packet's receiver ended the call
    }
    m_samples.erase(m_samples.begin(), m_samples.begin() + offset);
}

void VoiceCallAudio::decodeVoiceFrame(const VoiceFramePayload& frame)
{
    if (m_stopped || !m_decoder || frame.sequence <= m_lastSequence)
        return;
    if (frame.sampleRate != opusSampleRate || frame.channels != 1)
        return;
    if (frame.opusData.size() > opusDataMaximumCharacters)
        return;
    const std::optional<QByteArray> packet = decodeStrictBase64(frame.opusData);
    if (!packet || packet->isEmpty())
        return;
    m_lastSequence = frame.sequence;
    if (scheduled() >= playbackLimit)
        return;
    std::vector<float> pcm;
    const int decoded = decodeOpusPacket(m_decoder.get(), *packet, pcm, 1);
    if (decoded < 1) {
        m_undecodable.add(decoded);
        return;
    }
    // In 20 ms buffers: the playback limit counts buffers, and a long packet past it is cut short.
    for (std::vector<float>& buffer : splitIntoFrames(std::move(pcm), 1))
        m_output->play(std::move(buffer));
}

} // namespace parlor
