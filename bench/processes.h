#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace velmora::bench {

// What a measuring child process reported, "key value" per line.
struct ChildReport {
    bool ok = false;
    std::string error;
    std::map<std::string, std::string> values;
    double Number(const std::string& key) const;
};

// The middle value, or the mean of the two middle ones; 0 for none.
double Median(std::vector<double> values);

// The rounds of one child as one report: each number the median of the
// rounds, so that a figure a frame is as typical as the frame rate beside
// it; what is not a number (the path) as the last round gave it.
ChildReport MedianOfRounds(const std::vector<ChildReport>& rounds);

// Runs this program again as a child (`program --window-child=WHAT`) with
// the current environment plus `extra` ("NAME=value" each, replacing any
// variable of that name), and collects its report. A child that has not
// finished after `limit` is killed and reported as failed.
ChildReport RunChild(const std::string& program, const std::string& what, const std::vector<std::string>& extra,
                     std::chrono::seconds limit);

}  // namespace velmora::bench
