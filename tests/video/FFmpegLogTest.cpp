/*
 * Checks that FFmpeg's messages end up in a ViewerDiagnosticLog and that standard error stays
 * empty. The fixture points FFmpeg's log at its own log before each test and undoes that
 * afterwards. Each test opens a StderrCapture, runs FFmpeg directly or through the JPEG decoder or
 * the recording writer, then calls finish() before it looks at the log.
 */
#include "VideoTestStreams.h"

#include "diagnostics/ViewerDiagnosticLog.h"
#include "video/FFmpegLog.h"
#include "video/JpegFrameDecoder.h"
#include "video/RecordingWriter.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace parlor;
using namespace parlor::test;

namespace
{

// Everything written to file descriptor 2 while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        EXPECT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("stderr"));
        // Flushed first, so that text buffered before the capture goes to the real stderr and not
        // into the file.
        std::fflush(stderr);
        m_saved = ::dup(2);
        m_file = std::fopen(m_path.toLocal8Bit().constData(), "w");
        EXPECT_TRUE(m_saved >= 0 && m_file);
        ::dup2(::fileno(m_file), 2);
    }

    // Call once, after the last output of interest: it puts descriptor 2 back and closes the saved
    // copy.
    QByteArray finish()
    {
        // Must come before descriptor 2 is restored, or text still buffered would miss the file.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        std::fclose(m_file);
        QFile file(m_path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_saved = -1;
    FILE* m_file = nullptr;
};

// Routes FFmpeg's log into a private log for one test, then puts the default back.
class FFmpegLogRouting : public ::testing::Test
{
protected:
    void SetUp() override { routeFFmpegLogTo(&log); }
    // Runs before the fixture's members are destroyed, so FFmpeg is never left routed to a dead
    // log.
    void TearDown() override { routeFFmpegLogTo(nullptr); }

    QStringList ffmpegLines()
    {
        return log.reportText().split(QLatin1Char('\n')).filter(QStringLiteral("|FFMPEG|"));
    }

    ViewerDiagnosticLog log;
};

} // namespace

TEST_F(FFmpegLogRouting, WarningsAndWorseReachTheLogWholeAndNothingReachesStderr)
{
    StderrCapture capture;
    av_log(nullptr, AV_LOG_ERROR, "broken packet %d\n", 7);
    // No newline yet: this piece and the next must be joined, so three calls at warning or above
    // give two lines.
    av_log(nullptr, AV_LOG_WARNING, "first half, ");
    av_log(nullptr, AV_LOG_WARNING, "second half\n");
    av_log(nullptr, AV_LOG_INFO, "chatter\n");
    av_log(nullptr, AV_LOG_DEBUG, "more chatter\n");
    EXPECT_EQ(capture.finish(), QByteArray());

    const QStringList lines = ffmpegLines();
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("|FFMPEG|level=error broken packet 7")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("|FFMPEG|level=warning first half, second half")))
        << lines[1].toStdString();
}

TEST_F(FFmpegLogRouting, JpegStillsDecodeAtFullRangeWithoutADeprecationWarning)
{
    const QRgb colour = qRgb(200, 40, 90);
    const QByteArray jpeg = encodeJpeg(64, 48, colour);
    JpegFrameDecoder decoder;
    StderrCapture capture;
    QImage image;
    for (int i = 0; i < 3; ++i)
        image = decoder.decode(jpeg, QSize(64, 48));
    EXPECT_EQ(capture.finish(), QByteArray());
    EXPECT_EQ(ffmpegLines(), QStringList());

    ASSERT_FALSE(image.isNull());
    // Read as limited range, 200 would come out near 214 and 40 near 28.
    const QRgb pixel = image.pixel(32, 24);
    // A tolerance of 6 still catches a wrong range, which would shift red by about 14 and blue by
    // more.
    EXPECT_NEAR(qRed(pixel), qRed(colour), 6);
    EXPECT_NEAR(qGreen(pixel), qGreen(colour), 6);
    EXPECT_NEAR(qBlue(pixel), qBlue(colour), 6);
}

TEST_F(FFmpegLogRouting, RecordingPrintsNoEncoderBanner)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(qRgb(10, 120, 200));
    StderrCapture capture;
    {
        // The inner block destroys the writer before finish(), so output from its destructor is
        // captured too.
        RecordingWriter writer(dir.filePath(QStringLiteral("quiet.mp4")), 64, 48, &log);
        for (int i = 0; i < 5; ++i)
            writer.appendFrame({ image, i / 30.0 });
        writer.finish();
    }
    EXPECT_EQ(capture.finish(), QByteArray());
    // Looks only at the FFMPEG tag, so entries under other tags in the shared log do not matter.
    EXPECT_EQ(ffmpegLines(), QStringList());
}
