#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Writes `bytes` to `path`, replacing what was there; returns why not when
// it cannot.
std::optional<std::string> WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace velmora
