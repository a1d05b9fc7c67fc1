/*
 * Starts measuring processes, turns their output into reports and condenses several reports into
 * one. RunChild fills the text values of a ChildReport, MedianOfRounds merges such reports key by
 * key using Median, and Number reads a figure back out. Values stay text throughout, so figures
 * and words share one map.
 */
#include "processes.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "window_bench.h"
#include "xclient/x_client.h"

namespace velmora::bench {

// A missing key and a text that does not start with a number both give 0, so a caller cannot tell
// them from a measured zero.
double ChildReport::Number(const std::string& key) const {
    const auto found = values.find(key);
    return found == values.end() ? 0.0 : std::strtod(found->second.c_str(), nullptr);
}

// Takes a copy because it sorts: {4, 1, 3, 2} becomes 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// The last round is the template: its keys, ok and error are the ones returned.
ChildReport MedianOfRounds(const std::vector<ChildReport>& rounds) {
    if (rounds.empty()) {
        return {};
    }
    ChildReport typical = rounds.back();
    for (auto& [key, value] : typical.values) {
        std::vector<double> numbers;
        for (const ChildReport& round : rounds) {
            const auto found = round.values.find(key);
            if (found == round.values.end() || found->second.empty()) {
                break;
            }
            char* end = nullptr;
            const double number = std::strtod(found->second.c_str(), &end);
            // The whole text must parse, so "12 ms" counts as a word and the key keeps its last
            // value.
            if (*end != '\0') {
                break;
            }
            numbers.push_back(number);
        }
        if (numbers.size() == rounds.size()) {
            // Seventeen significant digits bring a double back unchanged when Number parses it.
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", Median(numbers));
            value = text;
        }
    }
    return typical;
}

ChildReport RunChild(const std::string& program, const std::string& what, const std::vector<std::string>& extra,
                     std::chrono::seconds limit) {
    ChildReport report;
    // The child's standard error stays on ours, so what SDL says reaches the
    // console; its report comes on a descriptor of its own.
    xclient::ChildProcess child;
    if (!child.Start(program, {.arguments = {"--window-child=" + what}, .extra = extra, .capturedFd = childResultFd})) {
        report.error = child.Error();
        return report;
    }
    std::optional<int> status = child.WaitForExit(limit);
    if (!status) {
        child.Signal(SIGKILL);
        // Collects the killed child; status stays empty, so the report below still says it ran out
        // of time.
        child.WaitForExit(std::chrono::seconds(10));
    }
    std::istringstream lines(child.Output());
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first space separates, so values may contain spaces; a line without one becomes
        // a key with an empty value.
        const auto space = line.find(' ');
        report.values[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    if (!status) {
        report.error = "the measurement did not finish within " + std::to_string(limit.count()) + " seconds";
    } else if (report.values.count("error") != 0) {
        // The child's own message goes before its exit status, as it says more.
        report.error = report.values["error"];
    } else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        report.error = "the measuring process " + xclient::DescribeStatus(*status);
    } else {
        report.ok = true;
    }
    return report;
}

}  // namespace velmora::bench
