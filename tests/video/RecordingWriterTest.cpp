/*
 * Checks RecordingWriter by recording synthetic pictures into temporary folders and reading the
 * files back with readMovie and topLevelBoxes. The usual path is to construct the writer, which
 * opens the file, append frames with their times in seconds, call finish, and then inspect
 * packets, pictures or boxes. Flat greys compress to very little and tell frames apart by
 * brightness, while seeded noise fills a size-limited file quickly. The failure tests look at the
 * error thrown, the diagnostic log or what remains on disk.
 */
#include "FileSizeLimit.h"
#include "MovieReader.h"

#include "diagnostics/ViewerDiagnosticLog.h"
#include "video/RecordingWriter.h"
#include "video/SessionVideoRecorder.h"
#include "video/SessionVideoRecorderError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parlor;
using namespace parlor::test;

namespace
{

// The grey must stay within 0 to 255, because qRgb keeps only the low eight bits of each channel
// and a larger value would wrap to a dark picture. The longest ramp here ends at 40 + 2 * 89 =
// 218.
QImage flatImage(int width, int height, int grey)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(qRgb(grey, grey, grey));
    return image;
}

// Each pixel is one random 32-bit word, alpha included, which an encoder can hardly compress. The
// seed makes a picture repeatable, and a new seed for each frame leaves nothing to predict from
// the frame before.
QImage noiseImage(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_ARGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y)
        random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), width);
    return image;
}

// One pixel is enough for a flat picture, and its green stands for the grey because all three
// channels were filled alike. The centre also keeps clear of any effects at the edges.
int centreGreen(const QImage& image)
{
    return qGreen(image.pixel(image.width() / 2, image.height() / 2));
}

} // namespace

TEST(RecordingWriter, SizesAndBitRatesFollowTheRules)
{
    // Odd sizes go down to the even number below, and anything under 2 becomes 2, so zero and
    // negative sizes still give a usable dimension.
    const struct {
        int in, even;
    } sizes[] = { { 1281, 1280 }, { 721, 720 }, { 1280, 1280 }, { 1, 2 }, { 0, 2 }, { -3, 2 }, { 3, 2 } };
    for (const auto& s : sizes)
        EXPECT_EQ(SessionVideoRecorder::evenDimension(s.in), s.even) << s.in;

    // The rate is four bits per pixel of the picture, held between two limits. 1280 x 720 x 4
    // gives 3,686,400 as it is; 640 x 480 x 4 = 1,228,800 is raised to 2,000,000, and 2560 x 1440
    // x 4 = 14,745,600 is cut to 12,000,000.
    const struct {
        int width, height;
        std::int64_t bitRate;
    } rates[] = { { 640, 480, 2'000'000 }, { 1280, 720, 3'686'400 }, { 1920, 1080, 8'294'400 },
        { 2560, 1440, 12'000'000 } };
    for (const auto& r : rates)
        EXPECT_EQ(RecordingWriter::averageBitRate(r.width, r.height), r.bitRate)
            << r.width << "x" << r.height;
}

TEST(RecordingWriter, WritesAMovieThatReadsBackFrameForFrame)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("movie.mp4");
    {
        RecordingWriter writer(path, 320, 240);
        for (int i = 0; i < 90; ++i)
            writer.appendFrame({ flatImage(320, 240, 40 + 2 * i), i / 30.0 });
        writer.finish();
        EXPECT_EQ(writer.writtenFrameCount(), 90);
    }
    const MovieInfo movie = readMovie(path);
    ASSERT_TRUE(movie.opened);
    EXPECT_EQ(movie.codec, "h264");
    EXPECT_EQ(movie.width, 320);
    EXPECT_EQ(movie.height, 240);
    EXPECT_EQ(movie.timeBaseNum, 1);
    EXPECT_EQ(movie.timeBaseDen, 600);
    ASSERT_EQ(movie.pts.size(), 90);
    // At 600 ticks a second, frame i at i / 30 s falls on tick 20 * i exactly, so no rounding is
    // involved. The last one starts at 1780 and its 20 ticks bring the duration to 1800.
    for (int i = 0; i < 90; ++i)
        EXPECT_EQ(movie.pts[i], 20 * i);
    EXPECT_EQ(movie.durationTicks, 1800); // 3 s: the last frame lasts 1/30 s
    EXPECT_TRUE(movie.dtsEqualsPts); // no reordering
    // Playable from the first frame, and never more than 60 frames from a key frame.
    ASSERT_TRUE(movie.keyFrames[0]);
    // Counts the frames since the last key frame, which itself counts as 0. Staying below 60
    // allows key frames at most 60 apart, such as frames 0 and 60.
    int sinceKey = 0;
    for (bool key : movie.keyFrames) {
        sinceKey = key ? 0 : sinceKey + 1;
        EXPECT_LT(sinceKey, 60);
    }
    ASSERT_EQ(movie.images.size(), 90);
    EXPECT_NEAR(centreGreen(movie.images[0]), 40, 3);
    EXPECT_NEAR(centreGreen(movie.images[89]), 40 + 2 * 89, 3);
}

// Looks at the same file before and after finish. The first look happens while the writer is still
// open, so it sees only what has already reached the file; that part is what would survive if the
// process ended there.
TEST(RecordingWriter, WhileRecordingTheFileIsFragmentedAndAStoppedOneIsAnOrdinaryMovie)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("movie.mp4");
    RecordingWriter writer(path, 160, 120);
    for (int i = 0; i < 75; ++i)
        writer.appendFrame({ flatImage(160, 120, 40 + 2 * i), i / 30.0 });
    // 2.5 s in: the first two seconds are in the file already, each in a fragment of its own.
    const QStringList recording = topLevelBoxes(path);
    EXPECT_EQ(recording.mid(0, 2), (QStringList { "ftyp", "moov" }));
    EXPECT_GE(recording.count("moof"), 2) << recording.join(' ').toStdString();
    writer.finish();

    const QStringList saved = topLevelBoxes(path);
    EXPECT_EQ(saved.count("moov"), 1) << saved.join(' ').toStdString();
    EXPECT_EQ(saved.count("moof"), 0) << saved.join(' ').toStdString();
    // An mfra box is an index of fragments, so one left here would mean the file was only partly
    // turned into an ordinary movie.
    EXPECT_EQ(saved.count("mfra"), 0) << saved.join(' ').toStdString();
    // Nothing is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "movie.mp4" });
    const MovieInfo movie = readMovie(path, false);
    EXPECT_EQ(movie.pts.size(), 75);
    EXPECT_EQ(movie.decodedCount, 75);
    EXPECT_EQ(movie.durationTicks, 1500);
}

TEST(RecordingWriter, WhenNoOrdinaryCopyCanBeMadeTheFragmentedRecordingIsKept)
{
    ViewerDiagnosticLog log;
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.mp4");
    // A directory of that name cannot be opened as a file for writing, so making the copy fails at
    // its first step. finish must then keep the fragmented file, log the reason and not throw,
    // since all 60 frames are still playable.
    ASSERT_TRUE(QDir(dir.path()).mkdir(".kept.mp4.saving")); // the copy's name is taken
    RecordingWriter writer(path, 160, 120, &log);
    for (int i = 0; i < 60; ++i)
        writer.appendFrame({ flatImage(160, 120, 40 + 2 * i), i / 30.0 });
    EXPECT_NO_THROW(writer.finish());
    EXPECT_GE(topLevelBoxes(path).count("moof"), 1);
    const MovieInfo movie = readMovie(path, false);
    EXPECT_EQ(movie.pts.size(), 60);
    EXPECT_EQ(movie.decodedCount, 60);
    EXPECT_TRUE(log.reportText().contains("|RECORDING|kept_fragmented error=open copy: "))
        << log.reportText().toStdString();
}

TEST(RecordingWriter, ANewRecordingDeletesTheCopiesOfSavesThatWereCutShort)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        int ageSeconds;
        bool kept;
    } files[] = {
        { ".20240101_100000.mp4.saving", 3600, false }, // a save whose process ended
        { ".20240101_110000.mp4.saving", 30, true }, // another viewer saving now
        { "20240101_100000.mp4", 3600, true }, // recordings themselves
        { ".notes.saving", 3600, true },
    };
    // The ages lie on either side of the writer's limit without fixing it: 30 s must be recent
    // enough to keep and 3600 s old enough to delete. The last two names are just as old as the
    // deleted one, so they show that the name has to match as well.
    for (const auto& f : files) {
        QFile file(dir.filePath(f.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
        file.flush(); // before the time is set: a later write would set it again
        ASSERT_TRUE(file.setFileTime(
            QDateTime::currentDateTimeUtc().addSecs(-f.ageSeconds), QFileDevice::FileModificationTime));
    }
    // The deletion belongs to the constructor, so the files are checked before any frame is
    // appended and before finish.
    RecordingWriter writer(dir.filePath("new.mp4"), 64, 48);
    for (const auto& f : files)
        EXPECT_EQ(QFile::exists(dir.filePath(f.name)), f.kept) << f.name;
    writer.finish();
}

TEST(RecordingWriter, TimesAreQuantisedAndFramesThatDoNotMoveOnAreDropped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ticks.mp4");
    const struct {
        double seconds;
        bool written;
    } frames[] = {
        { 0.0, true }, // tick 0
        { 0.0005, false }, // also tick 0: a second frame there would make the muxer refuse the rest
        { 0.001, true }, // tick 1 (0.6 rounds up)
        { 0.5, true }, // tick 300
        { 0.4, false }, // earlier than the last one
        { 0.5, false }, // the same time again
        { 2.5, true }, // tick 1500
        { 2.6, true }, // tick 1560
    };
    QList<std::int64_t> expected;
    {
        RecordingWriter writer(path, 64, 48);
        int grey = 30;
        for (const auto& f : frames) {
            writer.appendFrame({ flatImage(64, 48, grey += 20), f.seconds });
            // The expected tick is rounded as the writer should round it: 0.001 * 600 = 0.6
            // becomes 1, while the dropped 0.0005 gives 0.3 and so tick 0 again. The ticks left
            // are 0, 1, 300, 1500 and 1560.
            if (f.written)
                expected.append(std::llround(f.seconds * 600));
        }
        EXPECT_EQ(writer.droppedFrameCount(), 3);
        EXPECT_NO_THROW(writer.finish());
    }
    const MovieInfo movie = readMovie(path);
    EXPECT_EQ(movie.pts, expected);
    EXPECT_EQ(movie.images.size(), expected.size());
}

TEST(RecordingWriter, AnImageOfAnotherSizeFillsTheWholeFrame)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scaled.mp4");
    // Red on the left and blue on the right show more than the scaling: swapped channels or a
    // mirrored picture would fail too. An unscaled 160 x 120 copy would not reach the corners at
    // 317 or 237.
    QImage image(160, 120, QImage::Format_RGB888); // another size and another pixel format
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x)
            image.setPixel(x, y, x < 80 ? qRgb(220, 20, 20) : qRgb(20, 20, 220));
    }
    {
        RecordingWriter writer(path, 320, 240);
        writer.appendFrame({ image, 0.0 });
        writer.finish();
    }
    const MovieInfo movie = readMovie(path);
    ASSERT_EQ(movie.images.size(), 1);
    const QImage& out = movie.images[0];
    for (const QPoint corner : { QPoint(2, 2), QPoint(2, 237) })
        EXPECT_GT(qRed(out.pixel(corner)), 180) << corner.x() << "," << corner.y();
    for (const QPoint corner : { QPoint(317, 2), QPoint(317, 237) })
        EXPECT_GT(qBlue(out.pixel(corner)), 180) << corner.x() << "," << corner.y();
}

TEST(RecordingWriter, AFailedWriteStopsTheRecordingAndFinishSaysSo)
{
    ViewerDiagnosticLog log;
    QTemporaryDir dir;
    // Declared before the writer, so it is destroyed after it and outlives everything the writer
    // does, its destructor included.
    const FileSizeLimit limit(64 * 1024); // a disk that fills up after 64 KiB
    const QString path = dir.filePath("full.mp4");
    RecordingWriter writer(path, 320, 240, &log);
    int appended = 0;
    // Braced initialisers are evaluated left to right, so the seed and the time both use the count
    // before the increment. The bound of 200 ends the loop if the failure never comes.
    while (!writer.hasFailed() && appended < 200)
        writer.appendFrame({ noiseImage(320, 240, appended), appended++ / 30.0 });
    ASSERT_TRUE(writer.hasFailed());
    const int written = writer.writtenFrameCount();
    // The time 100.0 is later than any frame so far, so this frame cannot be turned away as one
    // that does not move on; only the earlier failure keeps the count where it was.
    writer.appendFrame({ noiseImage(320, 240, 999), 100.0 });
    EXPECT_EQ(writer.writtenFrameCount(), written);
    try {
        writer.finish();
        FAIL() << "finish succeeded";
    } catch (const SessionVideoRecorderError& error) {
        EXPECT_EQ(error.code(), SessionVideoRecorderError::Code::cannotFinishWriter);
        EXPECT_EQ(error.localizationKey(), "recording.cannot_finish");
        EXPECT_TRUE(error.description().contains("File too large")) << error.description().toStdString();
    }
    const QString report = log.reportText();
    // One entry, although another frame was appended after the failure: the log is not filled by
    // each later frame.
    EXPECT_EQ(report.count("|RECORDING|append_failed "), 1);
    EXPECT_TRUE(report.contains("|RECORDING|append_failed error=write: File too large"))
        << report.toStdString();
    // Its first fragment never reached the file: nothing of it plays, and nothing is left.
    EXPECT_FALSE(QFile::exists(path)) << "a file without a picture was left";
}

// The disk fills after the recording has run for a while: the fragments written before stay in
// the file and play, up to the one the failed write cut.
TEST(RecordingWriter, AFailedWriteKeepsTheWholeFragmentsWrittenBefore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.mp4");
    const FileSizeLimit limit(64 * 1024);
    RecordingWriter writer(path, 320, 240);
    // Three seconds of a still picture: three small fragments.
    int appended = 0;
    // The grey alternates between 90 and 91, so the pictures are not identical but still take few
    // bytes, leaving room under the limit for these fragments.
    for (; appended < 3 * RecordingWriter::expectedFrameRate; ++appended)
        writer.appendFrame({ flatImage(320, 240, 90 + appended % 2), appended / 30.0 });
    ASSERT_FALSE(writer.hasFailed()) << "a still picture filled 64 KiB";
    while (!writer.hasFailed() && appended < 600)
        writer.appendFrame({ noiseImage(320, 240, appended), appended++ / 30.0 });
    ASSERT_TRUE(writer.hasFailed()) << "the noise fitted";
    // finish reports the failure even though a playable part is kept, so an exception from it does
    // not mean that the file is gone.
    EXPECT_THROW(writer.finish(), SessionVideoRecorderError);
    ASSERT_TRUE(QFile::exists(path)) << "the part written before the failure was removed";
    const MovieInfo movie = readMovie(path, false);
    ASSERT_TRUE(movie.opened);
    // Only two of the three still seconds are demanded, so the test does not depend on whether the
    // third had reached the file when the noise began.
    EXPECT_GE(movie.decodedCount, 2 * RecordingWriter::expectedFrameRate) << "the kept part does not play";
}

// The failure has to come from the constructor, before there is a writer to append to. The
// description begins with the step that failed, here the opening of the file.
TEST(RecordingWriter, AWriterThatCannotOpenItsFileThrowsCannotCreate)
{
    try {
        RecordingWriter writer("/nonexistent-folder/movie.mp4", 320, 240);
        FAIL() << "created";
    } catch (const SessionVideoRecorderError& error) {
        EXPECT_EQ(error.code(), SessionVideoRecorderError::Code::cannotCreateWriter);
        EXPECT_EQ(error.localizationKey(), "recording.cannot_create");
        EXPECT_TRUE(error.description().startsWith("open: ")) << error.description().toStdString();
    }
}

TEST(RecordingWriter, NarrowImagesWithUnpaddedRowsAreRecorded)
{
    // Rows of 4 to 36 bytes, not padded to swscale's block: the writer reads them from a padded
    // copy, so that swscale's block reads stay inside memory it may read.
    QTemporaryDir dir;
    RecordingWriter writer(dir.filePath("narrow.mp4"), 2, 34);
    int appended = 0;
    for (int width = 1; width <= 9; ++width) {
        for (const int height : { 1, 2, 33, 34 }) {
            const QImage image = flatImage(width, height, 200);
            // Guards the premise of the test: a 32-bit image has rows of exactly 4 * width bytes,
            // 36 at width 9, so none is a multiple of 64. If Qt padded them, the frames would no
            // longer exercise the copy.
            ASSERT_NE(image.bytesPerLine() % 64, 0);
            writer.appendFrame({ image, appended++ / 30.0 });
        }
    }
    writer.finish();
    // All 9 * 4 = 36 images must be written, each scaled to the writer's 2 x 34. Their times rise
    // by 1/30 s, so none may be dropped.
    EXPECT_EQ(writer.writtenFrameCount(), appended);
    EXPECT_EQ(writer.droppedFrameCount(), 0);
}
