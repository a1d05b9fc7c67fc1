#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velmora::bench {

// An X server of our own, for machines with no display.
class PrivateXvfb {
public:
    PrivateXvfb() = default;
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;
    ~PrivateXvfb() { Stop(); }

    // Whether an Xvfb program is on PATH at all.
    static bool Installed();
    // Starts it on a display number it picks itself; false (and Error() says
    // why) when it does not come up.
    bool Start();
    void Stop();
    // ":N", for DISPLAY.
    const std::string& Name() const { return name_; }
    const std::string& Error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string name_;
    std::string error_;
};

// What a measuring child process reported, "key value" per line.
struct ChildReport {
    bool ok = false;
    std::string error;
    std::map<std::string, std::string> values;
    double Number(const std::string& key) const;
};

// Runs this program again as a child (`program --window-child=WHAT`) with
// the current environment plus `extra` ("NAME=value" each, replacing any
// variable of that name), and collects its report. A child that has not
// finished after `limit` is killed and reported as failed.
ChildReport RunChild(const std::string& program, const std::string& what, const std::vector<std::string>& extra,
                     std::chrono::seconds limit);

}  // namespace velmora::bench
