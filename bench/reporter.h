#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace velmora::bench {

// One benchmark's figure: the median over its repetitions, or its only run.
struct Figure {
    bool ok = false;
    std::string error;
    double realNs = 0;  // per iteration
    double cpuNs = 0;
    std::int64_t iterations = 0;
};

// Keeps every benchmark's figure, by name, for the summary at the end.
class FigureKeeper {
public:
    void Keep(const std::vector<benchmark::BenchmarkReporter::Run>& runs);
    // The figure of `name`; not ok when it did not run.
    Figure Get(const std::string& name) const;

private:
    std::map<std::string, Figure> figures_;
};

// The usual table on the console, and the figures kept.
class ConsoleAndKeep final : public benchmark::ConsoleReporter {
public:
    explicit ConsoleAndKeep(FigureKeeper& keeper) : keeper_(keeper) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        keeper_.Keep(runs);
        ConsoleReporter::ReportRuns(runs);
    }

private:
    FigureKeeper& keeper_;
};

// The figures kept, nothing printed: for the measuring child processes,
// whose parent says in its own words what they found.
class KeepOnly final : public benchmark::BenchmarkReporter {
public:
    explicit KeepOnly(FigureKeeper& keeper) : keeper_(keeper) {}
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override { keeper_.Keep(runs); }

private:
    FigureKeeper& keeper_;
};

}  // namespace velmora::bench
