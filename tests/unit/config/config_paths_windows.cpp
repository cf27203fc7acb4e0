// Windows locations.

#include <windows.h>

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "support.hpp"

namespace bc {
namespace {

using test::ScopedEnv;
using test::TempDir;

// APPDATA points at the temporary folder. The data folder must be APPDATA/"Belvoran Companion",
// already created, with the config file directly inside it.
TEST(ConfigPathsWindows, DataDirIsUnderAppData) {
    TempDir dir;
    ScopedEnv appdata("APPDATA", dir.path().string().c_str());
    auto d = data_dir();
    ASSERT_TRUE(d) << d.error().text;
    EXPECT_EQ(*d, dir.path() / "Belvoran Companion");
    EXPECT_TRUE(std::filesystem::is_directory(*d));
    EXPECT_EQ(default_config_path().value(), *d / "belvoran.config.json");
}

// Both calls must report the same text, since default_config_path gets its error from data_dir.
TEST(ConfigPathsWindows, MissingAppDataIsReported) {
    ScopedEnv appdata("APPDATA", nullptr);
    auto d = data_dir();
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text, "APPDATA is not set");
    EXPECT_EQ(default_config_path().error().text, "APPDATA is not set");
}

// The name is set through the wide API. A non-ASCII character must come back UTF-8 encoded, ü as
// the two bytes C3 BC.
TEST(ConfigPathsWindows, UnicodeComputerNameIsUsed) {
    SetEnvironmentVariableW(L"COMPUTERNAME", L"B\u00fcro-PC");
    EXPECT_EQ(default_device_name(), "B\xC3\xBCro-PC");
    // A lone surrogate is not valid Unicode: the next source is used.
    SetEnvironmentVariableW(L"COMPUTERNAME", L"bad\xD800");
    SetEnvironmentVariableW(L"HOSTNAME", L"host-w");
    EXPECT_EQ(default_device_name(), "host-w");
    SetEnvironmentVariableW(L"HOSTNAME", nullptr);
}

// The empty temporary folder has no assets subfolder, so assets_dir must fall back to "assets"
// beside the module path from GetModuleFileNameW. The working directory is restored before the
// ASSERT.
TEST(ConfigPathsWindows, AssetsDirFallsBackBesideTheExecutable) {
    TempDir dir;
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto beside_exe = assets_dir();
    std::filesystem::current_path(old);
    ASSERT_TRUE(beside_exe) << beside_exe.error().text;
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    EXPECT_EQ(*beside_exe, std::filesystem::path(exe).parent_path() / "assets");
}

// The existing file is 1000 bytes, longer than the serialized default config. Equal contents
// therefore show the old bytes were fully replaced, not overwritten in place.
TEST(ConfigPathsWindows, SaveReplacesAnExistingFileAtomically) {
    TempDir dir;
    auto path = dir.path() / "belvoran.config.json";
    test::write_bytes(path, std::string(1000, 'x'));
    AppConfig config;
    ASSERT_TRUE(save_config(config, path));
    EXPECT_EQ(test::read_bytes(path), serialize_config(config));
    // Exactly one entry means any intermediate file used during the save is gone afterwards.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace bc
