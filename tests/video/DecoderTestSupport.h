#pragma once

// A fixture around H264VideoDecoder: a driven clock, a private diagnostic log, a session factory
// that counts (and on request fails or breaks) sessions, and the frame mailbox the decoder posts
// to, read the way the screen reads it.

#include "VideoTestStreams.h"

#include "diagnostics/ViewerDiagnosticLog.h"
#include "video/FFmpegH264DecodeSession.h"
#include "video/FrameMailbox.h"
#include "video/H264VideoDecoder.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>

namespace parlor::test
{

class TestClock
{
public:
    double now() const { return m_now.load(); }
    void advance(double seconds) { m_now = m_now.load() + seconds; }
    std::function<double()> function()
    {
        return [this] { return now(); };
    }

private:
    std::atomic<double> m_now { 5000.0 };
};

// A session that takes every sample and reports it as bad data, as a broken hardware decoder does.
class BrokenSession final : public H264DecodeSession
{
public:
    BrokenSession(H264SessionCallbacks callbacks, int submitStatus, bool withoutContext)
        : m_callbacks(std::move(callbacks))
        , m_submitStatus(submitStatus)
        , m_withoutContext(withoutContext)
    {
    }
    int decode(QByteArray, std::shared_ptr<const H264DecodeContext> context, bool) override
    {
        if (m_submitStatus != 0)
            return m_submitStatus;
        m_callbacks.onError(-1094995529 /* AVERROR_INVALIDDATA */, m_withoutContext ? nullptr : context);
        return 0;
    }

private:
    H264SessionCallbacks m_callbacks;
    int m_submitStatus;
    bool m_withoutContext;
};

struct TestSessionFactory {
    std::atomic<int> automaticCalls { 0 };
    std::atomic<int> softwareCalls { 0 };
    std::atomic<int> failAutomatic { 0 }; // so many coming automatic creations fail
    std::atomic<int> failSoftware { 0 }; // so many coming software creations fail
    std::atomic<bool> brokenAutomatic { false };
    std::atomic<bool> brokenSoftware { false };
    std::atomic<bool> brokenWithoutContext { false };
    std::atomic<int> submitStatus { 0 };
    static constexpr int creationFailure = -1313558101; // AVERROR_UNKNOWN

    int calls() const { return automaticCalls + softwareCalls; }

    H264SessionFactory function()
    {
        return [this](const H264SessionConfig& config, H264SessionCallbacks callbacks,
                   int& status) -> std::unique_ptr<H264DecodeSession> {
            std::atomic<int>& failures = config.softwareOnly ? failSoftware : failAutomatic;
            (config.softwareOnly ? softwareCalls : automaticCalls) += 1;
            if (failures > 0) {
                failures -= 1;
                status = creationFailure;
                return nullptr;
            }
            const bool broken = config.softwareOnly ? brokenSoftware.load() : brokenAutomatic.load();
            if (broken || submitStatus != 0) {
                status = 0;
                return std::make_unique<BrokenSession>(
                    std::move(callbacks), submitStatus, brokenWithoutContext);
            }
            return FFmpegH264DecodeSession::create(config, std::move(callbacks), status);
        };
    }
};

class DecoderTest : public ::testing::Test
{
protected:
    void SetUp() override { makeDecoder(); }

    void makeDecoder()
    {
        H264VideoDecoderOptions options;
        options.sessionFactory = factory.function();
        options.uptime = clock.function();
        options.log = &log;
        options.onKeyFrameNeeded = [this](const QString& reason) { keyFrameRequests.append(reason); };
        decoder = std::make_unique<H264VideoDecoder>(mailbox, std::move(options));
    }

    void submit(const QList<QByteArray>& frames)
    {
        for (const QByteArray& frame : frames)
            decoder->decodeFrame(frame);
    }

    // Each frame decoded and its image shown before the next goes in, so none is replaced.
    void play(const QList<QByteArray>& frames)
    {
        for (const QByteArray& frame : frames) {
            decoder->decodeFrame(frame);
            deliverAll();
        }
    }

    // What the screen does when it draws: takes the newest frame, if a new one waits.
    void showNewest()
    {
        const FrameMailbox::Frame newest = mailbox.newest();
        if (newest.serial != shownSerial && !newest.image.isNull())
            images.append(newest.image);
        shownSerial = newest.serial;
    }

    // Decodes everything handed in, shows the newest image and runs the key-frame requests
    // made on the way.
    H264DecoderStatistics deliverAll()
    {
        decoder->statistics();
        showNewest();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        return decoder->statistics();
    }

    // The messages logged under `tag`, oldest first.
    QStringList logged(const QString& tag)
    {
        QStringList messages;
        for (const QString& line : log.reportText().split(u'\n')) {
            if (line.section(u'|', 1, 1) == tag)
                messages.append(line.section(u'|', 2));
        }
        return messages;
    }

    static int expectedGrey(int index) { return qRound((flatLevel(index) - 16) * 255.0 / 219.0); }

    TestClock clock;
    ViewerDiagnosticLog log;
    TestSessionFactory factory;
    FrameMailbox mailbox; // outlives the decoder
    quint64 shownSerial = 0;
    QList<QImage> images; // every image the screen was shown, in order
    QStringList keyFrameRequests;
    std::unique_ptr<H264VideoDecoder> decoder;
};

} // namespace parlor::test
