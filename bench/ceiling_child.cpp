#include "ceiling_child.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "window_bench.h"

namespace velmora::bench {

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The bytes and the write calls this process has written to files and
// sockets through write and writev, as the kernel counts them.
void Written(std::int64_t& bytes, std::int64_t& calls) {
    bytes = 0;
    calls = 0;
    if (FILE* io = std::fopen("/proc/self/io", "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, io) != nullptr) {
            long long value = 0;
            if (std::sscanf(line, "wchar: %lld", &value) == 1) {
                bytes = value;
            } else if (std::sscanf(line, "syscw: %lld", &value) == 1) {
                calls = value;
            }
        }
        std::fclose(io);
    }
}

void Write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(childResultFd, text.data() + done, text.size() - done);
        if (wrote <= 0) {
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

bool TimeLoop(const std::function<bool()>& frame, const std::function<LoopCounts()>& counts, bool countsBytes,
              double seconds, LoopFigures& figures) {
    constexpr int round = 360;
    for (int i = 0; i < round; ++i) {
        if (!frame()) {
            return false;
        }
    }
    using Clock = std::chrono::steady_clock;
    const LoopCounts before = counts();
    std::int64_t bytesBefore = 0;
    std::int64_t writesBefore = 0;
    Written(bytesBefore, writesBefore);
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::int64_t frames = 0;
    auto now = start;
    while (now < end) {
        for (int i = 0; i < round; ++i) {
            if (!frame()) {
                return false;
            }
        }
        frames += round;
        now = Clock::now();
    }
    const double cpu = CpuSeconds() - cpuBefore;
    std::int64_t bytesAfter = 0;
    std::int64_t writesAfter = 0;
    Written(bytesAfter, writesAfter);
    const LoopCounts after = counts();
    const auto n = static_cast<double>(frames);
    figures.nsPerFrame = std::chrono::duration<double, std::nano>(now - start).count() / n;
    figures.cpuUsPerFrame = cpu * 1e6 / n;
    figures.requestsPerFrame = static_cast<double>(after.requests - before.requests) / n;
    figures.bytesPerFrame =
        static_cast<double>(countsBytes ? after.bytes - before.bytes : bytesAfter - bytesBefore) / n;
    figures.writesPerFrame = static_cast<double>(writesAfter - writesBefore) / n;
    figures.waitsPerFrame = static_cast<double>(after.waits - before.waits) / n;
    figures.rectsPerFrame = static_cast<double>(after.rects - before.rects) / n;
    return true;
}

int ReportLoop(const LoopFigures& figures) {
    std::ostringstream out;
    out << "ns_per_frame " << figures.nsPerFrame << '\n'
        << "cpu_us_per_frame " << figures.cpuUsPerFrame << '\n'
        << "requests_per_frame " << figures.requestsPerFrame << '\n'
        << "bytes_per_frame " << figures.bytesPerFrame << '\n'
        << "writes_per_frame " << figures.writesPerFrame << '\n'
        << "waits_per_frame " << figures.waitsPerFrame << '\n'
        << "rects_per_frame " << figures.rectsPerFrame << '\n';
    Write(out.str());
    return 0;
}

int ReportError(const std::string& error) {
    std::string line = error;
    while (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    Write("error " + line + '\n');
    return 1;
}

}  // namespace velmora::bench
