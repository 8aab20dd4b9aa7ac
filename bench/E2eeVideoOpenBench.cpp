// Opening a sealed 256 KiB video frame (parse, replay check, AES-256-GCM open, rebuild) against the
// bare AES-256-GCM decryption of the same bytes with OpenSSL in the same run, pass by pass in
// alternating pairs. The ratio of the two is what the session encryption adds on top of the
// cipher.
//
// Every frame may be opened only once per SessionE2EE (a second time is a replay), so each run
// keys a set of viewers with the same group key and walks through them, each opening every frame
// once; the raw side cycles through the same frames, so that both see the same caches. A viewer's
// first frame costs more (its replay record is allocated then), which the many frames per viewer
// spread thin, as the one instance of a real session does.
#include "PairedRuns.h"

#include "protocol/ParlorVideoFrame.h"
#include "protocol/e2ee/SessionE2EE.h"

#include "e2ee/IndependentAgent.h"
#include "protocol_frame/VideoFrameBytes.h"

#include <QtEndian>

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace parlor;

namespace
{

constexpr qsizetype payloadBytes = 256 * 1024;
constexpr int frameCount = 64; // 16 MiB of sealed frames in rotation
constexpr int viewerCount = 64;
constexpr int iterations = frameCount * viewerCount;
constexpr int kPairs = 7;
const QString sessionCode = QStringLiteral("482913");

struct Fixture {
    test::IndependentAgent agent { sessionCode };
    std::vector<QByteArray> frames;

    Fixture()
    {
        const QByteArray plaintext(payloadBytes, '\x5a');
        for (int i = 0; i < frameCount; ++i) {
            test::VideoFrameBytes header { .version = 4, .sequence = i, .width = 1920, .height = 1080 };
            frames.push_back(
                agent.sealVideoFrame(header.bytes().first(header.headerLength()), plaintext, quint64(i + 1)));
        }
    }

    std::vector<std::unique_ptr<SessionE2EE>> keyedViewers()
    {
        std::vector<std::unique_ptr<SessionE2EE>> viewers;
        for (int i = 0; i < viewerCount; ++i) {
            viewers.push_back(std::make_unique<SessionE2EE>(sessionCode));
            viewers.back()->handleKeyMessage(agent.keyMessageFor(*viewers.back()->makeHelloMessage().e2ee));
        }
        return viewers;
    }
};

Fixture& fixture()
{
    static Fixture shared;
    return shared;
}

// What the cipher alone costs: the same nonce, authenticated data, ciphertext and tag, decrypted
// into a new buffer of the plaintext's size.
struct RawInputs {
    QByteArray nonce;
    QByteArray aad;
    QByteArrayView ciphertext;
    QByteArrayView tag;
};

RawInputs rawInputs(const QByteArray& frame, const QString& epoch)
{
    const auto parsed = parseVideoFrameView(frame);
    const QByteArrayView envelope = parsed->payload;
    const quint64 counter = qFromBigEndian<quint64>(envelope.data() + 1);
    RawInputs inputs;
    unsigned char digest[32];
    size_t length = 0;
    EVP_Q_digest(nullptr, "SHA256", nullptr, "client", 6, digest, &length);
    inputs.nonce = QByteArray(reinterpret_cast<const char*>(digest), 4);
    char big[8];
    qToBigEndian(counter, big);
    inputs.nonce += QByteArray(big, 8);
    inputs.aad = ("Parlorvine.E2EE.Data.v1|" + epoch + "|client|" + QString::number(counter) + "|"
        + videoHeaderText(parsed->frame))
                     .toUtf8();
    inputs.ciphertext = envelope.sliced(9, envelope.size() - 25);
    inputs.tag = envelope.last(16);
    return inputs;
}

// Raw AES-256-GCM set up as well as the viewer's: keyed once (the viewer keys one context per
// group key), then per frame only the nonce, the AAD, the bytes and the tag.
class RawDecryptor
{
public:
    explicit RawDecryptor(const QByteArray& key)
        : m_context(EVP_CIPHER_CTX_new())
    {
        if (!m_context
            || EVP_DecryptInit_ex2(m_context, EVP_aes_256_gcm(),
                   reinterpret_cast<const unsigned char*>(key.constData()), nullptr, nullptr)
                != 1)
            throw std::runtime_error("raw key setup failed");
    }
    ~RawDecryptor() { EVP_CIPHER_CTX_free(m_context); }
    RawDecryptor(const RawDecryptor&) = delete;
    RawDecryptor& operator=(const RawDecryptor&) = delete;

    void decrypt(const RawInputs& in, char* out)
    {
        int length = 0;
        unsigned char rest[16];
        const bool ok = EVP_DecryptInit_ex2(m_context, nullptr, nullptr,
                            reinterpret_cast<const unsigned char*>(in.nonce.constData()), nullptr)
                == 1
            && EVP_DecryptUpdate(m_context, nullptr, &length,
                   reinterpret_cast<const unsigned char*>(in.aad.constData()), int(in.aad.size()))
                == 1
            && EVP_DecryptUpdate(m_context, reinterpret_cast<unsigned char*>(out), &length,
                   reinterpret_cast<const unsigned char*>(in.ciphertext.data()), int(in.ciphertext.size()))
                == 1
            && EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(in.tag.data())) == 1
            && EVP_DecryptFinal_ex(m_context, rest, &length) == 1;
        if (!ok)
            throw std::runtime_error("raw decryption failed");
    }

private:
    EVP_CIPHER_CTX* m_context;
};

// One pass of either side: every frame opened once by every viewer (iterations opens in all).
void rawPass(RawDecryptor& decryptor, const std::vector<RawInputs>& inputs)
{
    for (int i = 0; i < iterations; ++i) {
        const RawInputs& in = inputs[size_t(i % frameCount)];
        QByteArray plaintext(in.ciphertext.size(), Qt::Uninitialized);
        decryptor.decrypt(in, plaintext.data());
        benchmark::DoNotOptimize(plaintext.data());
    }
}

// The connection's usual case: the frame's bytes are still referenced elsewhere, so the opened
// frame goes into one new buffer.
void openPass(Fixture& f, std::vector<std::unique_ptr<SessionE2EE>>& viewers)
{
    for (int i = 0; i < iterations; ++i) {
        SessionE2EE& viewer = *viewers[size_t(i / frameCount)];
        QByteArray opened = viewer.openVideoFrame(f.frames[size_t(i % frameCount)]);
        benchmark::DoNotOptimize(opened.data());
    }
}

// Handing over the only reference decrypts in place. Making that private copy costs a memcpy
// that a received frame does not need, so the raw side makes the same copy and decrypts in place
// too.
void rawInPlacePass(Fixture& f, RawDecryptor& decryptor, const std::vector<RawInputs>& inputs)
{
    for (int i = 0; i < iterations; ++i) {
        const int index = i % frameCount;
        const QByteArray& frame = f.frames[size_t(index)];
        QByteArray copy(frame.constData(), frame.size());
        RawInputs in = inputs[size_t(index)];
        const qsizetype ciphertextOffset = in.ciphertext.data() - frame.constData();
        in.ciphertext = QByteArrayView(copy.constData() + ciphertextOffset, in.ciphertext.size());
        in.tag = QByteArrayView(copy.constData() + ciphertextOffset + in.ciphertext.size(), 16);
        decryptor.decrypt(in, copy.data() + ciphertextOffset);
        benchmark::DoNotOptimize(copy.data());
    }
}

void openInPlacePass(Fixture& f, std::vector<std::unique_ptr<SessionE2EE>>& viewers)
{
    for (int i = 0; i < iterations; ++i) {
        SessionE2EE& viewer = *viewers[size_t(i / frameCount)];
        const QByteArray& frame = f.frames[size_t(i % frameCount)];
        QByteArray opened = viewer.openVideoFrame(QByteArray(frame.constData(), frame.size()));
        benchmark::DoNotOptimize(opened.data());
    }
}

// One iteration is kPairs pairs of (open, raw), the first side alternating; every open pass gets
// viewers of its own, keyed before the pass, since a frame opens only once per viewer.
void pairedOpen(benchmark::State& state, bool inPlace)
{
    Fixture& f = fixture();
    std::vector<RawInputs> inputs;
    for (const QByteArray& frame : f.frames)
        inputs.push_back(rawInputs(frame, f.agent.epoch()));
    RawDecryptor decryptor(f.agent.groupKey());
    for (auto _ : state) {
        bench::Pairs pairs;
        for (int pair = 0; pair < kPairs; ++pair) {
            auto viewers = f.keyedViewers();
            const auto open = [&] { inPlace ? openInPlacePass(f, viewers) : openPass(f, viewers); };
            const auto raw
                = [&] { inPlace ? rawInPlacePass(f, decryptor, inputs) : rawPass(decryptor, inputs); };
            if (pair % 2 == 0) {
                pairs.baseline.push_back(bench::measure(raw));
                pairs.measured.push_back(bench::measure(open));
            } else {
                pairs.measured.push_back(bench::measure(open));
                pairs.baseline.push_back(bench::measure(raw));
            }
        }
        bench::reportPairs(state, pairs);
        state.counters["open_MiBps_median"] = double(iterations) * payloadBytes / (1 << 20)
            / bench::spreadOf(pairs.measuredSeconds(false)).median;
    }
}

void BM_OpenVideoFrameAgainstRaw(benchmark::State& state)
{
    pairedOpen(state, false);
}

void BM_OpenVideoFrameInPlaceAfterCopyAgainstRaw(benchmark::State& state)
{
    pairedOpen(state, true);
}

} // namespace

BENCHMARK(BM_OpenVideoFrameAgainstRaw)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenVideoFrameInPlaceAfterCopyAgainstRaw)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
