// scripts/screenshot.sh end to end: it starts its own virtual X server, runs
// the real program, and writes what the window showed; and the screenshot
// it took for docs/.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/frames.h"
#include "support/png_reader.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// An exitCode of -1 means no normal exit was seen; errors holds what the command wrote to standard
// error.
struct ScriptRun {
    int exitCode = -1;
    std::string errors;
};

class ScreenshotScript : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests running at the same time out of each other's
        // directories.
        work_ = fs::temp_directory_path() / ("velmora_screenshot_test_" + std::to_string(getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory left by an earlier process with the same id would otherwise bring old files
        // into this test.
        fs::remove_all(work_);
        fs::create_directories(work_);
    }
    void TearDown() override { fs::remove_all(work_); }

    ScriptRun Run(const fs::path& buildDir, const fs::path& output) const {
        const fs::path errors = work_ / "errors.txt";
        // The quotes keep paths with spaces whole. Standard output is dropped, and standard error
        // goes to a file because std::system returns only a status.
        const std::string command = "BUILD_DIR='" + buildDir.string() + "' '" VELMORA_SCREENSHOT_SCRIPT "' '" +
                                    output.string() + "' >/dev/null 2>'" + errors.string() + "'";
        const int status = std::system(command.c_str());
        ScriptRun run;
        // std::system gives a wait status, not the exit code: an exit with 1 arrives as 256 on
        // Linux and is decoded to 1 here. Death by a signal gives -1.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream file(errors);
        std::stringstream text;
        text << file.rdbuf();
        run.errors = text.str();
        return run;
    }

    fs::path work_;
};

TEST_F(ScreenshotScript, WritesOneOfTheProgramsFrames) {
    const fs::path output = work_ / "shot.png";
    const ScriptRun run = Run(VELMORA_BUILD_DIR, output);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    const test::DecodedPng png = test::ReadPngFile(output.string());
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.width, canvasWidth);
    EXPECT_EQ(png.height, canvasHeight);
    // The angle at the moment of capture is not known beforehand, so a match with any frame will
    // do.
    EXPECT_TRUE(test::AngleShown(png.colours)) << "the screenshot is not exactly one of the frames";
}

// Fails when the drawing changed and docs/screenshot.png, which the README
// and the AppStream entry show, was not retaken with `make screenshot`.
TEST(CommittedScreenshot, IsOneOfTheProgramsFrames) {
    const test::DecodedPng png = test::ReadPngFile(VELMORA_COMMITTED_SCREENSHOT);
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.width, canvasWidth);
    EXPECT_EQ(png.height, canvasHeight);
    EXPECT_TRUE(test::AngleShown(png.colours)) << "docs/screenshot.png is out of date; run `make screenshot`";
}

TEST_F(ScreenshotScript, SaysWhatIsMissingAndWritesNothing) {
    // The directory exists but is empty, so what the script misses is the program inside it.
    const fs::path emptyBuild = work_ / "empty-build";
    fs::create_directories(emptyBuild);
    const fs::path output = work_ / "shot.png";
    const ScriptRun run = Run(emptyBuild, output);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find("velmora is missing"), std::string::npos) << run.errors;
    // SetUp emptied the work directory, so a file here could only come from this run.
    EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace velmora
