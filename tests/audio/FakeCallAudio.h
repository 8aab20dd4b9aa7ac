#pragma once

#include "audio/AudioErrors.h"
#include "audio/CallAudio.h"
#include "audio/PcmOutput.h"
#include "core/ParlorError.h"

#include <QList>

#include <memory>

namespace parlor::fakes
{

// What the fake audio of the current call saw; shared with the test, which may outlive it.
struct FakeCallAudioLog {
    int started = 0;
    int stopped = 0;
    QList<VoiceFramePayload> frames;
    bool muted = false;
    bool failStart = false; // the microphone is refused
    bool noMicrophone = false; // there is no microphone at all
    bool failDecode = false; // every frame is undecodable
    CallAudio::Callbacks callbacks; // of the newest audio: the test calls them to capture or fail
};

class FakeCallAudio final : public CallAudio
{
public:
    explicit FakeCallAudio(std::shared_ptr<FakeCallAudioLog> log)
        : m_log(std::move(log))
    {
    }
    void decodeVoiceFrame(const VoiceFramePayload& frame) override
    {
        if (m_log->failDecode)
            throw ParlorError(QStringLiteral("Parlorvine.VoiceCall"), QStringLiteral("undecodable"));
        m_log->frames.append(frame);
    }
    void setMuted(bool muted) override { m_log->muted = muted; }
    bool isMuted() const override { return m_log->muted; }
    void stop() override
    {
        if (!m_stopped)
            ++m_log->stopped;
        m_stopped = true;
    }

private:
    std::shared_ptr<FakeCallAudioLog> m_log;
    bool m_stopped = false;
};

// A factory that starts at once, or refuses when `failStart` or `noMicrophone` is set.
inline CallAudioFactory fakeCallAudioFactory(std::shared_ptr<FakeCallAudioLog> log)
{
    return [log](CallAudio::Callbacks callbacks) -> QCoro::Task<std::unique_ptr<CallAudio>> {
        if (log->noMicrophone)
            throw noMicrophoneError();
        if (log->failStart)
            throw ParlorError(QStringLiteral("Parlorvine.VoiceCall"), QStringLiteral("microphone refused"));
        ++log->started;
        log->callbacks = std::move(callbacks);
        co_return std::make_unique<FakeCallAudio>(log);
    };
}

// An output that keeps nothing: the layers above it without a sound server.
class SilentPcmOutput final : public PcmOutput
{
public:
    bool play(std::vector<float> samples) override
    {
        played += qint64(samples.size());
        return true;
    }
    int waitingBuffers() const override { return 0; }
    void flush() override { }
    qint64 played = 0;
};

} // namespace parlor::fakes
