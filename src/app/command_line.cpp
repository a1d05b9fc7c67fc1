/*
 * Turns the program's arguments into one CommandLine, and holds the help and version texts.
 * ParseCommandLine reads from left to right, looking long options up in a table through
 * FindLongOption, and stops at the first argument that asks for a text or is refused. Only when no
 * argument does so does it return the run action, with the flags gathered on the way.
 */
#include "app/command_line.h"

#include <string_view>

#include "app/version.h"

namespace velmora {

namespace {

struct LongOption {
    std::string_view name;
    CommandLine::Action action;  // run for an option that only sets a flag
};

// Action::run marks an option that only sets a flag. ParseCommandLine sets showFrameRate for any
// such entry, so a second flag option needs a branch of its own there.
constexpr LongOption longOptions[] = {
    {"help", CommandLine::Action::showHelp},
    {"version", CommandLine::Action::showVersion},
    {"fps", CommandLine::Action::run},
};

CommandLine Refuse(std::string complaint) {
    return {CommandLine::Action::refuse, false, std::move(complaint)};
}

// The option `word` (without its dashes) names exactly, or abbreviates
// unambiguously; nullptr when none or several.
const LongOption* FindLongOption(std::string_view word) {
    // An exact name wins at once; a prefix must match one entry only. So "he" finds help, while an
    // empty word, as from "--=x", fits them all and gives nullptr.
    const LongOption* found = nullptr;
    for (const LongOption& option : longOptions) {
        if (option.name == word) {
            return &option;
        }
        if (option.name.starts_with(word)) {
            if (found != nullptr) {
                return nullptr;
            }
            found = &option;
        }
    }
    return found;
}

}  // namespace

CommandLine ParseCommandLine(std::span<const char* const> arguments) {
    CommandLine line;
    bool optionsEnded = false;
    for (const char* argument : arguments) {
        const std::string_view word = argument;
        // No operands are taken, so a lone "-" is refused, and so is anything after "--", even
        // "--fps" or a second "--".
        if (optionsEnded || !word.starts_with('-') || word == "-") {
            return Refuse("unexpected argument '" + std::string(word) + "'");
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        if (word == "-h") {
            line.action = CommandLine::Action::showHelp;
            return line;
        }
        if (!word.starts_with("--")) {
            return Refuse("unknown option '" + std::string(word) + "'");
        }
        const std::string_view body = word.substr(2);
        // Without '=' find gives npos, and substr then takes the whole body.
        const std::string_view name = body.substr(0, body.find('='));
        const LongOption* option = FindLongOption(name);
        if (option == nullptr) {
            return Refuse("unknown option '--" + std::string(name) + "'");
        }
        // The sizes differ only when there was a '=', so "--fps=" is refused too. The complaint
        // gives the full name even if an abbreviation was typed.
        if (name.size() != body.size()) {
            return Refuse("option '--" + std::string(option->name) + "' takes no value");
        }
        if (option->action != CommandLine::Action::run) {
            line.action = option->action;
            return line;
        }
        // Reading goes on after a flag, so "--fps --help" still shows the help.
        line.showFrameRate = true;
    }
    return line;
}

const char* UsageText() {
    return "Usage: velmora [OPTION]...\n"
           "Show a green triangle turning one degree every frame in a 640 x 480 window,\n"
           "as fast as the machine can draw it, until the window is closed.\n"
           "\n"
           "  --fps       every 5 seconds, print the frames drawn and the frame rate\n"
           "  -h, --help  show this help and exit\n"
           "  --version   show the version and the licence, and exit\n"
           "\n"
           "Exit status: 0 when the window is closed, 1 when no window can be opened or\n"
           "the display is lost, 2 when the command line is wrong.\n"
           "See velmora(6) for more.\n";
}

const char* VersionText() {
    return "velmora " VELMORA_VERSION "\n"
           "Copyright (c) " VELMORA_COPYRIGHT "\n"
           "MIT licence: you may use, copy, change and share it; it comes with NO WARRANTY.\n";
}

}  // namespace velmora
