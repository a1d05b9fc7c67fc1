#include "platform/quit_request.h"

#if defined(__linux__)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmora::quit {

namespace {

using Clock = std::chrono::steady_clock;

// What the signal handlers share with the program. Only the handlers write
// `asked` and the pipe; the words and code of the end are written with the
// deadline's signal held back.
volatile sig_atomic_t asked = 0;
int wakeRead = -1;
int wakeWrite = -1;
// SIGINT's and SIGTERM's handlers before ours, and ours.
struct sigaction previous[2];
struct sigaction ours[2];

// The end: a timer whose SIGALRM ends the process.
bool deadlineMade = false;
bool haveDeadline = false;
timer_t deadline{};
volatile sig_atomic_t exitCode = 0;
char lastWords[2048];
volatile sig_atomic_t lastWordsLength = 0;

int SlotOf(int signal) { return signal == SIGINT ? 0 : 1; }

bool Handles(const struct sigaction& action) {
    if ((action.sa_flags & SA_SIGINFO) != 0) {
        return action.sa_sigaction != nullptr;
    }
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Sets the end `within` from now, unless it is set to come sooner already.
// Safe in a signal handler.
void EndWithin(std::chrono::milliseconds within) {
    if (!haveDeadline) {
        return;
    }
    const long long wanted = static_cast<long long>(within.count()) * 1000000;
    itimerspec now{};
    if (timer_gettime(deadline, &now) != 0) {
        return;
    }
    const long long left = static_cast<long long>(now.it_value.tv_sec) * 1000000000 + now.it_value.tv_nsec;
    if (left != 0 && left <= wanted) {
        return;
    }
    itimerspec then{};
    then.it_value.tv_sec = static_cast<time_t>(wanted / 1000000000);
    then.it_value.tv_nsec = static_cast<long>(wanted % 1000000000);
    timer_settime(deadline, 0, &then, nullptr);
}

// The shutdown did not finish in time: the process ends here, as the
// program would have ended it. Only calls safe in a signal handler.
[[noreturn]] void AtTheDeadline(int) {
    const char* words = lastWords;
    for (ssize_t left = lastWordsLength; left > 0;) {
        const ssize_t written = write(STDERR_FILENO, words, static_cast<std::size_t>(left));
        if (written <= 0 && errno != EINTR) {
            break;
        }
        if (written > 0) {
            words += written;
            left -= written;
        }
    }
    _exit(exitCode);
}

// Once per process. False when the end cannot be bounded: SIGALRM is
// someone else's, or there is no timer.
bool MakeDeadline() {
    if (deadlineMade) {
        return haveDeadline;
    }
    deadlineMade = true;
    struct sigaction alarm {};
    if (sigaction(SIGALRM, nullptr, &alarm) != 0 || (alarm.sa_flags & SA_SIGINFO) != 0 || alarm.sa_handler != SIG_DFL) {
        return false;
    }
    alarm.sa_handler = AtTheDeadline;
    sigemptyset(&alarm.sa_mask);
    alarm.sa_flags = 0;
    sigevent notice{};
    notice.sigev_notify = SIGEV_SIGNAL;
    notice.sigev_signo = SIGALRM;
    haveDeadline = sigaction(SIGALRM, &alarm, nullptr) == 0 && timer_create(CLOCK_MONOTONIC, &notice, &deadline) == 0;
    return haveDeadline;
}

void Heard(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    if (asked == 0) {
        const char byte = 'q';
        [[maybe_unused]] const ssize_t ignored = write(wakeWrite, &byte, 1);
        asked = 1;
    }
    EndWithin(afterASignal);
    const struct sigaction& before = previous[SlotOf(signal)];
    if ((before.sa_flags & SA_SIGINFO) != 0) {
        before.sa_sigaction(signal, info, context);
    } else {
        before.sa_handler(signal);
    }
    // SDL's handler puts itself back with signal(), in place of this one.
    sigaction(signal, &ours[SlotOf(signal)], nullptr);
    errno = saved;
}

}  // namespace

void HearSignals() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    wakeRead = wake[0];
    wakeWrite = wake[1];
    MakeDeadline();
    for (const int signal : {SIGINT, SIGTERM}) {
        const int slot = SlotOf(signal);
        if (sigaction(signal, nullptr, &previous[slot]) != 0 || !Handles(previous[slot])) {
            continue;
        }
        struct sigaction& action = ours[slot];
        action.sa_sigaction = Heard;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        action.sa_flags = SA_SIGINFO | (previous[slot].sa_flags & SA_RESTART);
        sigaction(signal, &action, nullptr);
    }
}

bool Asked() { return asked != 0; }

Wait Poll(int fd, short events, int timeout) {
    pollfd fds[2] = {{fd, events, 0}, {wakeRead, POLLIN, 0}};
    const nfds_t count = wakeRead >= 0 ? 2 : 1;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(timeout, 0));
    for (;;) {
        int left = -1;
        if (timeout >= 0) {
            const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            left = static_cast<int>(std::max<std::chrono::milliseconds::rep>(remaining.count(), 0));
        }
        const int ready = poll(fds, count, left);
        if (ready < 0 && errno == EINTR) {
            continue;  // the handler has made the descriptor readable if it was ours
        }
        if (ready < 0) {
            return Wait::failed;
        }
        if (ready == 0) {
            return Wait::timedOut;
        }
        if (fds[0].revents != 0) {
            return Wait::ready;
        }
        return Wait::quit;
    }
}

void BoundTheShutdown(int code, const std::string& message) {
    if (!MakeDeadline()) {
        return;
    }
    sigset_t alarm;
    sigset_t before;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &before);
    exitCode = code;
    std::size_t length = std::min(message.size(), sizeof lastWords);
    std::memcpy(lastWords, message.data(), length);
    if (length == sizeof lastWords && length > 0) {
        lastWords[length - 1] = '\n';  // cut short, still a whole line
    }
    lastWordsLength = static_cast<sig_atomic_t>(length);
    EndWithin(forTheShutdown);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void ShutdownDone() {
    if (!haveDeadline) {
        return;
    }
    const itimerspec never{};
    timer_settime(deadline, 0, &never, nullptr);
    lastWordsLength = 0;
    exitCode = 0;
}

}  // namespace velmora::quit

#else  // Windows and the browser: the signals stay SDL's, and nothing bounds the end

namespace velmora::quit {

void HearSignals() {}
bool Asked() { return false; }
void BoundTheShutdown(int, const std::string&) {}
void ShutdownDone() {}

}  // namespace velmora::quit

#endif
