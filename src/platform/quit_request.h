#pragma once

#include <chrono>
#include <string>

// The user's request that the program end, by SIGINT (Ctrl+C in its
// terminal) or SIGTERM, as every wait for the display hears it; and a bound
// on how long the program may take to end, once asked or once it shuts
// down, whatever the display does meanwhile.
//
// SDL turns either signal into a quit event when its events are next
// pumped; its handler only notes the signal. The program's handler goes in
// front of SDL's and passes each signal on to it, so the quit event comes as
// before. It also makes a descriptor readable: a wait that polls on it
// besides the display's socket ends as soon as the signal comes, however
// long the display takes to answer. No signal is missed between a look at
// the flag and the poll: one that comes just before the poll begins has
// left the descriptor readable for it. It stays readable from then on, so
// every later wait ends at once too, and the frame loop, which looks at its
// events at once after a signal, ends the program through its shutdown.
//
// Some waits hear nothing: the round trips inside SDL and inside Xlib or
// libwayland, in closing a connection above all, block until the server
// answers. So the end is bounded as well: once a signal has asked, the
// process ends within `afterASignal`; once the program shuts down, within
// `forTheShutdown` (whichever comes first). When the shutdown has not
// finished by then, the process ends where it is, with the exit code and
// words the program would have ended with; the system frees what it held,
// and a display server drops what a client that is gone had made.
//
// On Linux only; elsewhere the signals stay SDL's alone and nothing bounds
// the end.
namespace velmora::quit {

// Time enough for the frame loop to see the quit and for the shutdown to
// finish with a local server that answers (7 to 16 ms from the signal to
// the process's end here, as much under the sanitizers), and short enough
// that the user sees the program end at once, in a tenth of a second.
inline constexpr std::chrono::milliseconds afterASignal{50};
// The goodbyes of a shutdown are round trips nobody sees, once the window
// has left the screen: on a display 50 ms away they take most of a second.
// A quarter of a second is twenty times what a local one takes.
inline constexpr std::chrono::milliseconds forTheShutdown{250};

// Puts the program's handler in front of the handlers of SIGINT and SIGTERM
// there are now: SDL's, once SDL has started. A signal nobody handles (SDL
// was told to leave them alone) or that is ignored is left as it is. Once
// per process: later calls change nothing.
void HearSignals();

// Whether a signal has asked the program to end.
bool Asked();

// What a wait came to.
enum class Wait {
    ready,     // the descriptor is ready
    quit,      // a signal asked the program to end
    timedOut,  // neither, within the time given
    failed,    // the poll failed
};

// Polls `fd` for `events` for up to `timeout` milliseconds (-1: no limit),
// and ends early when a signal asks the program to end, at once when one
// has. Another signal does not end it. Ready counts before quit: a quit
// comes only when the descriptor is not ready.
Wait Poll(int fd, short events, int timeout);

// The program begins to shut down: unless it finishes first (ShutdownDone),
// the process ends within forTheShutdown, or at the end a signal has set
// already when that is sooner, with `exitCode`, having written `message`
// (whole lines, or nothing) to standard error.
void BoundTheShutdown(int exitCode, const std::string& message);
// The shutdown has finished: nothing ends the process early any more,
// until the next signal.
void ShutdownDone();

}  // namespace velmora::quit
