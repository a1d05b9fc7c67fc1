/*
 * Replaces a file's contents with a byte buffer and turns a stream failure into a message.
 */
#include "image/write_file.h"

#include <fstream>

namespace velmora {

std::optional<std::string> WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return "cannot open " + path.string() + " for writing";
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a late failure shows in the next check.
    file.close();
    if (!file) {
        return "could not write all of " + path.string();
    }
    return std::nullopt;
}

}  // namespace velmora
