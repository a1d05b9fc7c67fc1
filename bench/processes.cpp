#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "window_bench.h"

extern char** environ;

namespace velmora::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Reads everything `fd` gives until it closes or the deadline passes; false
// on the deadline.
bool ReadAll(int fd, std::string& text, Clock::time_point deadline, bool stopAtNewline) {
    for (;;) {
        if (stopAtNewline && text.find('\n') != std::string::npos) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return true;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string DescribeStatus(int status) {
    std::ostringstream out;
    if (WIFEXITED(status)) {
        out << "exited with code " << WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        out << "was killed by signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status)) << ")";
    } else {
        out << "ended with status " << status;
    }
    return out.str();
}

}  // namespace

bool PrivateXvfb::Installed() {
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::string candidate = (directory.empty() ? std::string(".") : directory) + "/Xvfb";
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

bool PrivateXvfb::Start() {
    // Xvfb picks a free display number itself and writes it to this pipe
    // once it accepts connections.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid_ == 0) {
        // The server must not outlive the benchmark, even one that is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);
        }
        const int writeEnd = dup(fds[1]);  // without close-on-exec
        const std::string fd = std::to_string(writeEnd);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    const bool inTime = ReadAll(fds[0], number, Clock::now() + std::chrono::seconds(20), true);
    close(fds[0]);
    if (!inTime || number.find('\n') == std::string::npos) {
        error_ = inTime ? "Xvfb ended without giving a display number" : "Xvfb did not start within 20 seconds";
        Stop();
        return false;
    }
    name_.assign(1, ':').append(number, 0, number.find('\n'));
    return true;
}

void PrivateXvfb::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

double ChildReport::Number(const std::string& key) const {
    const auto found = values.find(key);
    return found == values.end() ? 0.0 : std::strtod(found->second.c_str(), nullptr);
}

ChildReport RunChild(const std::string& program, const std::string& what, const std::vector<std::string>& extra,
                     std::chrono::seconds limit) {
    ChildReport report;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        bool replaced = false;
        for (const std::string& e : extra) {
            replaced = replaced || name == e.substr(0, e.find('='));
        }
        if (!replaced) {
            environment.push_back(variable);
        }
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string self = program;
    std::string request = std::string("--window-child=") + what;
    char* argv[] = {self.data(), request.data(), nullptr};

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        report.error = std::string("pipe: ") + std::strerror(errno);
        return report;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        report.error = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return report;
    }
    if (pid == 0) {
        dup2(fds[1], childResultFd);  // dup2 clears close-on-exec on the copy
        execve(self.c_str(), argv, envp.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    const bool inTime = ReadAll(fds[0], text, Clock::now() + limit, false);
    close(fds[0]);
    if (!inTime) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        report.values[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    if (!inTime) {
        report.error = "the measurement did not finish within " + std::to_string(limit.count()) + " seconds";
    } else if (report.values.count("error") != 0) {
        report.error = report.values["error"];
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        report.error = "the measuring process " + DescribeStatus(status);
    } else {
        report.ok = true;
    }
    return report;
}

}  // namespace velmora::bench
