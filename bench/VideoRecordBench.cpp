// The recorder's encoding speed as a multiple of real time, and its cost in CPU seconds (all
// threads of the process) per second of video: 10 s of 1920x1080 frames at 30 fps (desktop-like
// images, each a little different) written to an MP4 file and finished.
#include "core/LargeBlocks.h"
#include "diagnostics/ViewerDiagnosticLog.h"
#include "video/RecordingWriter.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <vector>

using namespace parlor;

namespace
{

// Reads a running total, so a cost is the difference of two calls; with several threads busy it
// can grow faster than wall time.
double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::vector<QImage> desktopImages(int width, int height, int count)
{
    QImage base(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(base.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // One hash per 7x12 pixel cell, unsigned so that the products wrap: pixels 0 to 6 of a
            // row share a value, pixel 7 starts the next.
            const quint32 cell = quint32((x / 7) * 2654435761u) ^ quint32((y / 12) * 40503u);
            // Ink stays within the first 5 columns and 9 rows of a cell, leaving gaps like those
            // between letters and lines; the hash bit tested varies along the diagonal.
            const bool ink = (y % 12) < 9 && (x % 7) < 5 && ((cell >> ((x + y) % 13)) & 1);
            line[x] = ink ? qRgb(30, 30, 40) : qRgb(235, 235, 240);
        }
    }
    std::vector<QImage> images;
    for (int i = 0; i < count; ++i) {
        QImage image = base.copy();
        QPainter painter(&image);
        // The panel moves 12 pixels per image: at 1920 wide, image 59 has it at x = 808 to 1447,
        // still inside the frame.
        painter.fillRect(QRect(100 + 12 * i, 200, width / 3, height / 2), QColor(40, 90, 160));
        painter.drawImage(QPoint(120 + 12 * i, 220), base.copy(0, 0, width / 3 - 40, height / 2 - 40));
        images.push_back(image);
    }
    return images;
}

void BM_RecordingEncodeSpeed(benchmark::State& state)
{
    constexpr int fps = 30;
    constexpr int seconds = 10;
    // Drawn before the clocks start. The 300 frames cycle through these 60, so frame 60 shows
    // image 0 again.
    const std::vector<QImage> images = desktopImages(1920, 1080, 60);
    ViewerDiagnosticLog log;
    double wall = 0;
    double cpu = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const double cpuStart = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        RecordingWriter writer(dir.filePath("bench.mp4"), 1920, 1080, &log);
        for (int i = 0; i < fps * seconds; ++i)
            writer.appendFrame({ images[size_t(i) % images.size()], double(i) / fps });
        // Inside the timed span, as is the writer's construction, so opening and completing the
        // file count too.
        writer.finish();
        const double run = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        wall += run;
        cpu += processCpuSeconds() - cpuStart;
        state.SetIterationTime(run);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * fps * seconds);
    // Three iterations make 30 s of video; 6 s of wall time in total would give 5.
    state.counters["x_realtime"] = double(state.iterations()) * seconds / wall;
    state.counters["cpu_s_per_video_s"] = cpu / (double(state.iterations()) * seconds);
}
BENCHMARK(BM_RecordingEncodeSpeed)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    parlor::keepLargeBlocksInTheHeap();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
