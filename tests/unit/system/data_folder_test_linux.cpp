/*
 * Checks that open_data_folder on Linux resolves the folder path and hands it to xdg-open through
 * the runner, and that enable_dark_theme returns false there.
 */
#include <gtest/gtest.h>

#include "os_integration_fakes.hpp"
#include "system/dark_theme.hpp"
#include "system/data_folder.hpp"

namespace bc {
namespace {

using testing_os::ScriptedRunner;
using testing_os::TempDir;

TEST(OpenDataFolderLinux, OpensTheResolvedFolderWithXdgOpen) {
    TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "real data/sub");
    std::filesystem::create_directory_symlink(tmp.path() / "real data", tmp.path() / "link");
    ScriptedRunner runner;
    // The symlink plus "./sub/.." needs full resolution, so the expected argument is the real
    // folder with the link, "." and ".." all gone.
    ASSERT_TRUE(open_data_folder(tmp.path() / "link/./sub/..", runner));
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].program, "xdg-open");
    EXPECT_EQ(runner.calls[0].args, std::vector<std::string>{(tmp.path() / "real data").string()});
}

TEST(OpenDataFolderLinux, AnUnresolvablePathIsPassedUnchangedAndErrorsComeBackAsTheyAre) {
    ScriptedRunner runner;
    runner.answers.push_back(fail("xdg-open exited with status exit code: 4"));
    // The path does not exist, so it is passed as written with its ".." kept, and the runner's
    // failure text comes back with no prefix.
    auto r = open_data_folder("/no/such/../folder", runner);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "xdg-open exited with status exit code: 4");
    EXPECT_EQ(runner.calls.at(0).args, std::vector<std::string>{"/no/such/../folder"});
}

TEST(DarkThemeLinux, HasNothingToSwitch) {
    EXPECT_FALSE(enable_dark_theme());
}

}  // namespace
}  // namespace bc
