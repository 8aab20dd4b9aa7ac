#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

namespace webrtc
{
class AudioProcessing;
}

namespace parlor
{

// In-process echo cancellation of a call (webrtc-audio-processing): what the call's player
// hands the sound server is the far end, the microphone the near end; the near end comes out
// with the far end's echo removed. Both ends are 48 kHz mono float and are fed on the call's
// audio thread, in any lengths: they are cut into the library's 10 ms blocks here. The delay
// between the two is estimated by the library (its delay-agnostic mode): Qt does not tell the
// sound server's latency reliably.
class EchoCanceller final
{
public:
    // Throws std::runtime_error when the library cannot be set up.
    EchoCanceller();
    ~EchoCanceller();

    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    void farEnd(const float* samples, qsizetype count);
    // Appends the processed samples of every whole 10 ms block to `out`; the rest waits.
    void nearEnd(const float* samples, qsizetype count, std::vector<float>& out);

private:
    struct ApmDeleter {
        void operator()(webrtc::AudioProcessing* apm) const;
    };
    std::unique_ptr<webrtc::AudioProcessing, ApmDeleter> m_apm;
    std::vector<float> m_farPending;
    std::vector<float> m_nearPending;
};

} // namespace parlor
