// Linux locations and file permissions.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/app_config.hpp"
#include "support.hpp"

namespace bc {
namespace {

using test::FakeStore;
using test::ScopedEnv;
using test::TempDir;

// Masks with 0777 so only the permission bits are compared, not the file-type bits. A failed stat
// records a non-fatal failure naming the path and returns 0 from the zeroed struct.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// data_dir must both return the folder and create it, as is_directory checks. The first scope
// shows a set XDG_CONFIG_HOME beating HOME. The loop then shows the HOME/.config fallback.
TEST(ConfigPathsLinux, DataDirFollowsXdgConfigHomeThenHome) {
    TempDir dir;
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "xdg").c_str());
        ScopedEnv home("HOME", (dir.path() / "home").c_str());
        auto d = data_dir();
        ASSERT_TRUE(d) << d.error().text;
        EXPECT_EQ(*d, dir.path() / "xdg" / "Belvoran Companion");
        EXPECT_TRUE(std::filesystem::is_directory(*d));
        EXPECT_EQ(default_config_path().value(), *d / "belvoran.config.json");
    }
    // Runs the fallback twice, once with the variable removed and once set to the empty string;
    // both must count as absent.
    for (const char* xdg_value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv xdg("XDG_CONFIG_HOME", xdg_value);
        ScopedEnv home("HOME", (dir.path() / "home").c_str());
        auto d = data_dir();
        ASSERT_TRUE(d) << d.error().text;
        EXPECT_EQ(*d, dir.path() / "home" / ".config" / "Belvoran Companion");
        EXPECT_TRUE(std::filesystem::is_directory(*d));
    }
}

// With both variables removed, the error names HOME, not XDG_CONFIG_HOME. default_config_path
// fails too because it is built on data_dir.
TEST(ConfigPathsLinux, DataDirNamesTheMissingVariable) {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    auto d = data_dir();
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text, "HOME is not set");
    EXPECT_FALSE(default_config_path());
}

TEST(ConfigPathsLinux, CreatedFoldersAre0700AndTheFile0600) {
    FakeStore store;
    store.backend.open_error = "no store";  // the token lands in the file
    TempDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str());
    auto path = default_config_path();
    ASSERT_TRUE(path) << path.error().text;
    // The XDG folder did not exist before this call, so both it and the application folder inside
    // it were created by data_dir with mode 0700.
    EXPECT_EQ(mode_of(dir.path() / "cfg"), 0700u);
    EXPECT_EQ(mode_of(path->parent_path()), 0700u);
    auto config = load_config(*path);
    ASSERT_TRUE(config) << config.error().text;
    // The open error from the fake store forces file storage, so the token is in the config file.
    // That is why the file itself must be 0600.
    EXPECT_EQ(config->token_storage, TokenStorage::file);
    EXPECT_EQ(mode_of(*path), 0600u);

    // A file that was readable by others is replaced by a private one.
    ::chmod(path->c_str(), 0644);
    // The file was just widened to 0644. Saving must leave it at 0600 again, not keep the mode it
    // found.
    ASSERT_TRUE(save_config(*config, *path));
    EXPECT_EQ(mode_of(*path), 0600u);
}

// Saving through a link must write the target's bytes and leave the link itself as a link, not
// swap it for a regular file.
TEST(ConfigPathsLinux, SaveThroughASymbolicLinkUpdatesItsTarget) {
    TempDir dir;
    auto real = dir.path() / "real.json";
    auto link = dir.path() / "link.json";
    test::write_bytes(real, "{}");
    std::filesystem::create_symlink(real, link);
    ASSERT_TRUE(save_config(AppConfig{}, link));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(test::read_bytes(real), serialize_config(AppConfig{}));
}

// The first source holds an invalid UTF-8 byte, so default_device_name must skip it and use
// HOSTNAME.
TEST(ConfigPathsLinux, InvalidUtf8ComputerNameIsSkipped) {
    ScopedEnv computer("COMPUTERNAME", "bad\xFF");
    ScopedEnv host("HOSTNAME", "host-b");
    EXPECT_EQ(default_device_name(), "host-b");
}

// The first call runs with no assets folder in the working directory and must fall back to one
// beside the running executable, read from /proc/self/exe. After the folder is created, the second
// call must pick it.
TEST(ConfigPathsLinux, AssetsDirPrefersTheWorkingDirectory) {
    TempDir dir;
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto beside_exe = assets_dir();
    std::filesystem::create_directory(dir.path() / "assets");
    auto in_cwd = assets_dir();
    // The old working directory is restored before any ASSERT. A fatal failure then cannot leave
    // the process inside the folder TempDir deletes.
    std::filesystem::current_path(old);
    ASSERT_TRUE(beside_exe && in_cwd);
    EXPECT_EQ(*in_cwd, dir.path() / "assets");
    EXPECT_EQ(beside_exe->filename(), "assets");
    EXPECT_EQ(beside_exe->parent_path(),
              std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace bc
