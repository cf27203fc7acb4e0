/*
 * Windows versions of the data-folder and theme checks. open_data_folder hands explorer.exe the
 * final, resolved path of an existing folder, and passes a missing one unchanged.
 * enable_dark_theme must return true exactly when uxtheme.dll exports ordinal 135.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "common/wide_windows.hpp"
#include "os_integration_fakes.hpp"
#include "system/dark_theme.hpp"
#include "system/data_folder.hpp"

namespace bc {
namespace {

using testing_os::ScriptedRunner;

TEST(OpenDataFolderWindows, OpensTheFinalPathWithExplorer) {
    // A real folder is made in the temp directory so that resolution succeeds; it is removed only
    // when no ASSERT stops the test first.
    wchar_t tmp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
    std::filesystem::path dir = std::filesystem::path(tmp) / L"bc data folder test";
    std::filesystem::create_directories(dir / L"sub");
    ScriptedRunner runner;
    ASSERT_TRUE(open_data_folder(dir / L"sub" / L"..", runner));
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].program, "explorer.exe");
    ASSERT_EQ(runner.calls[0].args.size(), 1u);
    const std::string& arg = runner.calls[0].args[0];
    EXPECT_EQ(arg.rfind("\\\\?\\", 0), 0u) << arg;
    EXPECT_EQ(arg.find(".."), std::string::npos) << arg;
    EXPECT_NE(arg.find("bc data folder test"), std::string::npos) << arg;
    std::filesystem::remove_all(dir);
}

TEST(OpenDataFolderWindows, AMissingFolderIsPassedUnchangedAndErrorsComeBackAsTheyAre) {
    ScriptedRunner runner;
    runner.answers.push_back(fail("explorer.exe exited with status exit code: 1"));
    // A missing folder goes to explorer.exe as written, and the runner's error is returned
    // unchanged.
    auto r = open_data_folder(L"C:\\no\\such\\..\\folder", runner);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "explorer.exe exited with status exit code: 1");
    EXPECT_EQ(runner.calls.at(0).args, std::vector<std::string>{"C:\\no\\such\\..\\folder"});
}

TEST(DarkThemeWindows, ReportsWhetherTheOrdinalExists) {
    HMODULE lib = LoadLibraryW(L"uxtheme.dll");
    // The expectation comes from the same ordinal lookup, and it is false when the library cannot
    // be loaded at all.
    bool has_135 = lib && GetProcAddress(lib, MAKEINTRESOURCEA(135));
    if (lib)
        FreeLibrary(lib);
    // Wine's uxtheme.dll has no ordinal 135: there the call must quietly do nothing.
    EXPECT_EQ(enable_dark_theme(), has_135);
}

}  // namespace
}  // namespace bc
