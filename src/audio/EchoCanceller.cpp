/*
 * Cuts two mono streams of arbitrary length into fixed blocks and runs both through one processor,
 * the played audio as reference and the microphone as the signal to clean. Each end keeps its
 * remainder in a pending vector until a later call completes the block, so cleaned output can
 * trail the input by up to 479 samples. No lock guards the vectors, so calls must not overlap.
 */
#include "audio/EchoCanceller.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <stdexcept>

namespace parlor
{

namespace
{

constexpr int sampleRate = 48000;
// 48000 / 100 = 480 samples.
constexpr qsizetype blockSamples = sampleRate / 100; // the library works in 10 ms blocks

} // namespace

// Defined here because the header only forward-declares AudioProcessing, and delete needs the
// complete type.
void EchoCanceller::ApmDeleter::operator()(webrtc::AudioProcessing* apm) const
{
    delete apm;
}

EchoCanceller::EchoCanceller()
{
    webrtc::Config config;
    // The config takes ownership of the options passed to Set, which is why they are allocated
    // with a bare new.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    m_apm.reset(webrtc::AudioProcessing::Create(config));
    if (!m_apm)
        throw std::runtime_error("echo canceller not created");
    webrtc::EchoCancellation* aec = m_apm->echo_cancellation();
    // The first call that fails ends the chain and throws; m_apm then frees the processor.
    if (aec->enable_drift_compensation(false) != webrtc::AudioProcessing::kNoError
        || aec->set_suppression_level(webrtc::EchoCancellation::kHighSuppression)
            != webrtc::AudioProcessing::kNoError
        || aec->Enable(true) != webrtc::AudioProcessing::kNoError)
        throw std::runtime_error("echo cancellation not enabled");
    m_apm->high_pass_filter()->Enable(true);
}

EchoCanceller::~EchoCanceller() = default;

void EchoCanceller::farEnd(const float* samples, qsizetype count)
{
    m_farPending.insert(m_farPending.end(), samples, samples + count);
    const webrtc::StreamConfig stream(sampleRate, 1);
    qsizetype offset = 0;
    // With 300 samples pending and 960 new ones, two blocks use 960 of the 1,260 and 300 stay for
    // the next call.
    for (; offset + blockSamples <= qsizetype(m_farPending.size()); offset += blockSamples) {
        float* block = m_farPending.data() + offset;
        // Input and output are the same block, so this overwrites the pending copy and never the
        // caller's samples.
        m_apm->ProcessReverseStream(&block, stream, stream, &block);
    }
    m_farPending.erase(m_farPending.begin(), m_farPending.begin() + offset);
}

void EchoCanceller::nearEnd(const float* samples, qsizetype count, std::vector<float>& out)
{
    m_nearPending.insert(m_nearPending.end(), samples, samples + count);
    const webrtc::StreamConfig stream(sampleRate, 1);
    qsizetype offset = 0;
    for (; offset + blockSamples <= qsizetype(m_nearPending.size()); offset += blockSamples) {
        float* block = m_nearPending.data() + offset;
        // With delay-agnostic estimation the reported delay is only a starting point.
        m_apm->set_stream_delay_ms(60);
        m_apm->ProcessStream(&block, stream, stream, &block);
        out.insert(out.end(), block, block + blockSamples);
    }
    // Erasing once after the loop keeps the block pointers valid during it and moves the remainder
    // only once.
    m_nearPending.erase(m_nearPending.begin(), m_nearPending.begin() + offset);
}

} // namespace parlor
