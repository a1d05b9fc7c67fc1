/*
 * Asks each known window system's display at most once, keeps the answers in the order asked, and
 * later builds one line of failure causes from them.
 */
#include "platform/sdl/start_up.h"

#include <SDL.h>

namespace velmora::startup {

bool Displays::Answer(const std::string& driver) {
    for (const auto& system : systems_) {
        if (SDL_strcasecmp(driver.c_str(), system->Driver()) != 0) {
            continue;
        }
        // The size before the push is the index the new answer will get. The key is the system's
        // own spelling, so a driver named in another case finds the same answer.
        auto [at, first] = asked_.try_emplace(system->Driver(), answers_.size());
        if (first) {
            answers_.push_back(system->AskTheDisplay());
        }
        return answers_[at->second].kind == sdl::DisplayAnswer::Kind::usable;
    }
    return true;
}

std::string Displays::WhyNone(const std::string& otherwise) const {
    // "Neither" needs two names; this also keeps front() off an empty list.
    bool allUnset = answers_.size() > 1;
    for (const sdl::DisplayAnswer& answer : answers_) {
        allUnset = allUnset && answer.kind == sdl::DisplayAnswer::Kind::unset;
    }
    if (allUnset) {
        std::string line = "neither " + answers_.front().variable;
        for (std::size_t i = 1; i < answers_.size(); ++i) {
            line += " nor " + answers_[i].variable;
        }
        return line + " is set";
    }
    std::string line;
    for (const sdl::DisplayAnswer& answer : answers_) {
        if (!answer.why.empty()) {
            line += (line.empty() ? "" : ", and ") + answer.why;
        }
    }
    // Empty when nothing was asked or no answer gave a cause.
    return line.empty() ? otherwise : line;
}

}  // namespace velmora::startup
