// The real program's command line. None of these cases may open a window,
// so they run with no display at all: one that tried would fail to start
// and say so on standard error.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "app/command_line.h"
#include "app/version.h"
#include "xclient/x_client.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// One command line's result, gathered by RunWithoutDisplay over two runs of the program.
struct Said {
    std::string out;
    std::string errors;
    // Stays -1 if the first run fails to start or to exit; WEXITSTATUS yields 0 to 255, so no real
    // exit can be mistaken for it.
    int exitCode = -1;
};

// Runs the program twice, once for each stream, so each is seen alone.
Said RunWithoutDisplay(const std::vector<std::string>& arguments) {
    Said said;
    // A failure in either run returns at once with what was gathered so far; otherwise the exit
    // code kept is the one from the second run, which captures standard error.
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        xclient::ChildProcess program;
        // SDL_VIDEODRIVER goes along with the display variables, since a driver pinned there could
        // let SDL start with no display.
        if (!program.Start(VELMORA_PROGRAM, {.arguments = arguments,
                                             .unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
                                             .capturedFd = fd,
                                             .quiet = true})) {
            ADD_FAILURE() << program.Error();
            return said;
        }
        const auto status = program.WaitForExit(10s);
        // An empty status means the wait ran out, and a false WIFEXITED means a signal ended the
        // program; WEXITSTATUS below has meaning only once both are ruled out.
        if (!status.has_value() || !WIFEXITED(*status)) {
            ADD_FAILURE() << "did not exit by itself within 10 s";
            return said;
        }
        said.exitCode = WEXITSTATUS(*status);
        (fd == STDOUT_FILENO ? said.out : said.errors) = program.Output();
    }
    return said;
}

const std::string usage = UsageText();
// Ends in the newline because the cases below compare first lines with their newline included.
const std::string version = std::string("velmora ") + VELMORA_VERSION + "\n";

TEST(CommandLine, AnswersWithoutAWindow) {
    enum Stream { out, errors };
    struct Case {
        std::vector<std::string> arguments;
        Stream stream;
        std::string firstLine;
        int exitCode;
    };
    // Arguments count from left to right: --help after --fps answers before --bogus is reached,
    // yet --bogus before --help is an error. Unambiguous beginnings such as --he work, and after
    // -- even --help is a plain argument.
    const Case cases[] = {
        {{"--help"}, out, "Usage: velmora [OPTION]...\n", 0},
        {{"-h"}, out, "Usage: velmora [OPTION]...\n", 0},
        {{"--he"}, out, "Usage: velmora [OPTION]...\n", 0},
        {{"--fps", "--help", "--bogus"}, out, "Usage: velmora [OPTION]...\n", 0},
        {{"--version"}, out, version, 0},
        {{"--vers"}, out, version, 0},
        {{"--bogus"}, errors, "velmora: unknown option '--bogus'; try 'velmora --help'\n", 2},
        {{"--bogus", "--help"}, errors, "velmora: unknown option '--bogus'; try 'velmora --help'\n", 2},
        {{"-x"}, errors, "velmora: unknown option '-x'; try 'velmora --help'\n", 2},
        {{"--fps=5"}, errors, "velmora: option '--fps' takes no value; try 'velmora --help'\n", 2},
        {{"now"}, errors, "velmora: unexpected argument 'now'; try 'velmora --help'\n", 2},
        {{"-"}, errors, "velmora: unexpected argument '-'; try 'velmora --help'\n", 2},
        {{"--", "--help"}, errors, "velmora: unexpected argument '--help'; try 'velmora --help'\n", 2},
        {{""}, errors, "velmora: unexpected argument ''; try 'velmora --help'\n", 2},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& argument : c.arguments) {
            // The quotes keep an empty argument visible in a failure message.
            name += " '" + argument + "'";
        }
        const Said said = RunWithoutDisplay(c.arguments);
        EXPECT_EQ(said.exitCode, c.exitCode) << name;
        const std::string& spoken = c.stream == out ? said.out : said.errors;
        const std::string& silent = c.stream == out ? said.errors : said.out;
        // With no newline in the text, find gives npos, and npos + 1 wraps to 0: the piece is
        // empty and cannot equal firstLine, which ends in a newline.
        EXPECT_EQ(spoken.substr(0, spoken.find('\n') + 1), c.firstLine) << name;
        EXPECT_EQ(silent, "") << name;
        // Help and version may run on past their first line; an error must be that line alone.
        if (c.stream == errors) {
            EXPECT_EQ(spoken, c.firstLine) << name << ": more than one line";
        }
    }
}

TEST(CommandLine, HelpNamesEveryOptionAndVersionTheLicence) {
    const Said help = RunWithoutDisplay({"--help"});
    EXPECT_EQ(help.out, usage);
    for (const char* option : {"--fps", "-h, --help", "--version", "velmora(6)"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const Said shown = RunWithoutDisplay({"--version"});
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the output begins with this text.
    EXPECT_EQ(shown.out.rfind(version + "Copyright (c) 2026 The Velmora developers\n", 0), 0u) << shown.out;
    EXPECT_NE(shown.out.find("MIT licence"), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace velmora
