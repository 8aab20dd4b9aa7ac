// A plain driver for the fuzz harnesses in the test build: feeds each file of the folders (or
// files) it is given to the harness once, in name order, and fails like the fuzzer would: on the
// first crash (the harness aborts, or a sanitizer stops the process), and on every input that is
// slow or fat. It takes the fuzzer's two limits by the fuzzer's names:
//   -timeout=SECONDS     CPU time of the whole process (every thread) while one input runs; an
//                        input that takes more than ten times as long by the wall clock (a wait
//                        that only a timer ends) fails too;
//   -rss_limit_mb=MB     the process's peak resident memory while one input runs, measured as
//                        the fuzzer does: the whole process, sanitizer memory included. The peak
//                        is reset before each input, so an input is judged by its own peak.
// The test build registers each replay with its harness's limits (fuzz/CMakeLists.txt).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace
{

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A "Vm...:" line of /proc/self/status, in MiB.
std::optional<double> statusMiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return std::nullopt;
}

// Sets the peak resident memory (VmHWM) back to the current one (Linux 4.0 and later).
bool resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

std::optional<double> flagValue(const QString& argument, const QString& name)
{
    const QString prefix = u'-' + name + u'=';
    if (!argument.startsWith(prefix))
        return std::nullopt;
    bool ok = false;
    const double value = argument.mid(prefix.size()).toDouble(&ok);
    if (!ok || value <= 0) {
        std::fprintf(stderr, "bad %s\n", qPrintable(argument));
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::optional<double> timeoutSeconds;
    std::optional<double> rssLimitMiB;
    QStringList inputs;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (const auto value = flagValue(argument, QStringLiteral("timeout"))) {
            timeoutSeconds = value;
            continue;
        }
        if (const auto value = flagValue(argument, QStringLiteral("rss_limit_mb"))) {
            rssLimitMiB = value;
            continue;
        }
        if (argument.startsWith(u'-')) {
            std::fprintf(stderr, "unknown flag %s\n", qPrintable(argument));
            return 2;
        }
        if (QFileInfo(argument).isDir()) {
            const QDir folder(argument);
            for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
                inputs.append(folder.filePath(name));
        } else {
            inputs.append(argument);
        }
    }
    if (inputs.isEmpty()) {
        std::fprintf(stderr, "no inputs: give corpus folders or files\n");
        return 2;
    }
    if (rssLimitMiB && !resetPeakMemory()) {
        std::fprintf(stderr, "cannot reset the peak memory (/proc/self/clear_refs)\n");
        return 2;
    }
    int overLimits = 0;
    double slowestCpu = 0;
    double fattestPeak = 0;
    QString slowest;
    QString fattest;
    for (const QString& path : inputs) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 2;
        }
        // A copy of exactly the input's size, as the fuzzer hands it over: a read past the end
        // is caught.
        const QByteArray bytes = file.readAll();
        std::uint8_t* copy = new std::uint8_t[size_t(bytes.size())];
        std::memcpy(copy, bytes.constData(), size_t(bytes.size()));
        std::fprintf(stderr, "%s\n", qPrintable(path));
        if (rssLimitMiB)
            resetPeakMemory();
        const double cpuStart = processCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        LLVMFuzzerTestOneInput(copy, size_t(bytes.size()));
        const double cpu = processCpuSeconds() - cpuStart;
        const double wall
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        delete[] copy;
        if (cpu > slowestCpu) {
            slowestCpu = cpu;
            slowest = path;
        }
        if (timeoutSeconds && (cpu > *timeoutSeconds || wall > 10 * *timeoutSeconds)) {
            std::fprintf(stderr, "slow input %s: %.3f s CPU, %.3f s wall (limit %.3f s CPU)\n",
                qPrintable(path), cpu, wall, *timeoutSeconds);
            ++overLimits;
        }
        if (rssLimitMiB) {
            const double peak = statusMiB("VmHWM").value_or(0);
            if (peak > fattestPeak) {
                fattestPeak = peak;
                fattest = path;
            }
            if (peak > *rssLimitMiB) {
                std::fprintf(stderr, "fat input %s: peak %.0f MiB resident (limit %.0f MiB)\n",
                    qPrintable(path), peak, *rssLimitMiB);
                ++overLimits;
            }
        }
    }
    std::printf("%lld inputs replayed; most CPU %.3f s (%s)", static_cast<long long>(inputs.size()),
        slowestCpu, qPrintable(slowest));
    if (rssLimitMiB)
        std::printf("; highest peak %.0f MiB (%s)", fattestPeak, qPrintable(fattest));
    std::printf("\n");
    if (overLimits > 0) {
        std::fprintf(stderr, "%d inputs over the limits\n", overLimits);
        return 1;
    }
    return 0;
}
