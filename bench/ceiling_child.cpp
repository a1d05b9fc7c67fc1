/*
 * Times a loop of frames in the child process and sends the outcome to the parent as text.
 * TimeLoop takes snapshots of the counters on both sides of the timed rounds and divides the
 * differences by the frames run. ReportLoop and ReportError turn the outcome into lines, pass them
 * to Write for childResultFd, and return the exit code.
 */
#include "ceiling_child.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>

#include "window_bench.h"
#include "wire_counts.h"

namespace velmora::bench {

namespace {

// User and system time of the whole process, threads included, so work done by library threads
// counts too.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // One write may take only part of the text, so the loop goes on from what was accepted. It
        // gives up on an error.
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
    // The counters are read before the clocks start and, at the end, after they stop, so reading
    // them is not charged to the frames.
    const LoopCounts before = counts();
    const WireCounts wireBefore = CountedOnTheWire();
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::int64_t frames = 0;
    auto now = start;
    // The clock is read once per round, to keep its cost out of the frames. If a round takes 0.4 s
    // and `seconds` is 1.5, four rounds run: 1440 frames over 1.6 s. The division uses that real
    // end, not the planned one. `seconds` must be positive, or no frame is timed and the divisor
    // is zero.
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
    const WireCounts wire = CountedOnTheWire();
    const LoopCounts after = counts();
    const auto n = static_cast<double>(frames);
    figures.nsPerFrame = std::chrono::duration<double, std::nano>(now - start).count() / n;
    figures.cpuUsPerFrame = cpu * 1e6 / n;
    const auto per = [n](std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / n; };
    // A loop that sets countsBytes supplies its own request count; otherwise the X11 requests seen
    // on the wire are used.
    figures.requestsPerFrame = countsBytes ? per(before.requests, after.requests)
                                           : per(wireBefore.x11Requests, wire.x11Requests);
    figures.bytesPerFrame = countsBytes ? per(wireBefore.bytesSent, wire.bytesSent)
                                        : per(wireBefore.bytesWritten, wire.bytesWritten);
    figures.writesPerFrame = countsBytes ? per(wireBefore.sends, wire.sends) : per(wireBefore.writes, wire.writes);
    figures.readsPerFrame = per(wireBefore.reads, wire.reads);
    figures.emptyReadsPerFrame = per(wireBefore.emptyReads, wire.emptyReads);
    figures.pollsPerFrame = per(wireBefore.polls, wire.polls);
    figures.emptyPollsPerFrame = per(wireBefore.emptyPolls, wire.emptyPolls);
    figures.waitsPerFrame = static_cast<double>(after.waits - before.waits) / n;
    figures.rectsPerFrame = static_cast<double>(after.rects - before.rects) / n;
    return true;
}

int ReportLoop(const LoopFigures& figures) {
    std::ostringstream out;
    // Each line is a name, a space and a value. The stream's default six digits turn 1234567 into
    // 1.23457e+06, so a reader has to accept exponents.
    out << "ns_per_frame " << figures.nsPerFrame << '\n'
        << "cpu_us_per_frame " << figures.cpuUsPerFrame << '\n'
        << "requests_per_frame " << figures.requestsPerFrame << '\n'
        << "bytes_per_frame " << figures.bytesPerFrame << '\n'
        << "writes_per_frame " << figures.writesPerFrame << '\n'
        << "waits_per_frame " << figures.waitsPerFrame << '\n'
        << "rects_per_frame " << figures.rectsPerFrame << '\n'
        << "reads_per_frame " << figures.readsPerFrame << '\n'
        << "empty_reads_per_frame " << figures.emptyReadsPerFrame << '\n'
        << "polls_per_frame " << figures.pollsPerFrame << '\n'
        << "empty_polls_per_frame " << figures.emptyPollsPerFrame << '\n';
    Write(out.str());
    return 0;
}

int ReportError(const std::string& error) {
    std::string line = error;
    // Trailing newlines go, so that the one added below ends the line without blank lines after
    // it.
    while (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    Write("error " + line + '\n');
    return 1;
}

}  // namespace velmora::bench
