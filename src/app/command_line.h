#pragma once

#include <span>
#include <string>

namespace velmora {

// What the command line asks for, in the GNU conventions: long options
// (unambiguous abbreviations too), -h, and "--" ending the options.
struct CommandLine {
    enum class Action { run, showHelp, showVersion, refuse };
    Action action = Action::run;
    // --fps: print the frame rate while running.
    bool showFrameRate = false;
    // For Action::refuse: the one line that says what is wrong, without the
    // program name or the pointer at --help.
    std::string complaint;
};

// `arguments` are those after the program's name. As with getopt, they are
// read in order and the first that settles the run wins: "--help --bogus"
// shows the help, "--bogus --help" refuses.
CommandLine ParseCommandLine(std::span<const char* const> arguments);

// The texts of --help and --version, each ending in a newline.
const char* UsageText();
const char* VersionText();

}  // namespace velmora
