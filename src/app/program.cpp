/*
 * Carries out what the command line asks for and turns the outcome into an exit code. RunProgram
 * parses first; help, version and refusal are settled there with text alone, and only a plain run
 * goes on to Animate and the platform.
 */
#include "app/program.h"

#include "app/command_line.h"
#include "app/frame_loop.h"

namespace velmora {

namespace {

constexpr int badUsage = 2;

// A help text that never arrived (standard output closed or full) must not
// pass for success.
int Answer(const char* text, std::ostream& out, std::ostream& errors) {
    // The flush pushes buffered text out now, so that a failed write shows in the stream's state
    // before the test below.
    out << text << std::flush;
    if (!out) {
        errors << "velmora: cannot write to standard output\n";
        return 1;
    }
    return 0;
}

int Animate(bool showFrameRate, Platform& platform, Clock& clock, std::ostream& out, std::ostream& errors) {
    if (!showFrameRate) {
        return RunAnimation(platform, errors);
    }
    FrameRateMeter meter(clock, out);
    const int code = RunAnimation(platform, errors, &meter);
    // A failed run keeps its own code; lost output matters only when the run itself succeeded.
    if (code == 0 && !out) {
        errors << "velmora: cannot write the frame rate to standard output\n";
        return 1;
    }
    return code;
}

}  // namespace

int RunProgram(std::span<const char* const> arguments, Platform& platform, Clock& clock, std::ostream& out,
               std::ostream& errors) {
    const CommandLine line = ParseCommandLine(arguments);
    switch (line.action) {
        case CommandLine::Action::showHelp:
            return Answer(UsageText(), out, errors);
        case CommandLine::Action::showVersion:
            return Answer(VersionText(), out, errors);
        case CommandLine::Action::refuse:
            errors << "velmora: " << line.complaint << "; try 'velmora --help'\n";
            return badUsage;
        case CommandLine::Action::run:
            break;
    }
    return Animate(line.showFrameRate, platform, clock, out, errors);
}

}  // namespace velmora
