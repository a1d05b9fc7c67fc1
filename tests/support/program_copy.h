#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::test {

// The program under test copied into a folder of its own under another file
// name, for checks that the names the desktop sees do not come from the
// executable's name. Removed when this object goes.
class ProgramCopy {
public:
    ProgramCopy() = default;
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;
    ~ProgramCopy() {
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    bool Make(const std::string& program = VELMORA_PROGRAM) {
        std::string folder = (std::filesystem::temp_directory_path() / "velmora-copy-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr) {
            error_ = "cannot make a folder for the copy";
            return false;
        }
        folder_ = folder;
        path_ = folder_ + "/renamed-program";
        std::error_code error;
        std::filesystem::copy_file(program, path_, error);
        if (error) {
            error_ = "cannot copy " + program + ": " + error.message();
            return false;
        }
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, error);
        return !error;
    }
    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }

private:
    std::string folder_;
    std::string path_;
    std::string error_;
};

}  // namespace velmora::test
