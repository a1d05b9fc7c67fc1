/*
 * Reduces the library's stream of runs to one figure per benchmark name, in nanoseconds. Keep
 * filters and converts each batch it is handed, and Get answers from the map afterwards; a later
 * entry for a name replaces the earlier one.
 */
#include "reporter.h"

namespace velmora::bench {

namespace {

double NanosecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond:
            return 1.0;
        case benchmark::kMicrosecond:
            return 1e3;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kSecond:
            return 1e9;
    }
    return 1.0;
}

}  // namespace

void FigureKeeper::Keep(const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
    using Run = benchmark::BenchmarkReporter::Run;
    for (const Run& run : runs) {
        // The bare registered name, without suffixes such as the repetition count, so Get can be
        // asked with the name used at registration.
        const std::string& name = run.run_name.function_name;
        Figure figure;
        if (run.error_occurred) {
            figure.error = run.error_message;
            figures_[name] = figure;
            continue;
        }
        // With 5 repetitions, the five single runs and the other aggregates are skipped and only
        // the median is kept.
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (!single && !median) {
            continue;
        }
        const double scale = NanosecondsPer(run.time_unit);
        figure.ok = true;
        figure.realNs = run.GetAdjustedRealTime() * scale;
        figure.cpuNs = run.GetAdjustedCPUTime() * scale;
        figure.iterations = run.iterations;
        figures_[name] = figure;
    }
}

Figure FigureKeeper::Get(const std::string& name) const {
    const auto found = figures_.find(name);
    if (found == figures_.end()) {
        Figure missing;
        missing.error = "did not run";
        return missing;
    }
    return found->second;
}

}  // namespace velmora::bench
