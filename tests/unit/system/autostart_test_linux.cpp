/*
 * Runs the Linux autostart code in temporary directories with scoped environment settings. It
 * covers where the entry file goes, writing and removing it, the error text on failure, and
 * checking the file with desktop-file-validate. Helpers read a file back and count a folder's
 * entries.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "os_integration_fakes.hpp"
#include "system/autostart.hpp"
#include "system/current_exe.hpp"

namespace bc {
namespace {

using testing_os::EnvScope;
using testing_os::TempDir;

// Reads the whole file as bytes; a missing file yields an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts every directory entry, so a leftover temporary file would show up.
std::size_t files_in(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

TEST(AutostartEntryPath, FollowsXdgConfigHomeElseHomeDotConfig) {
    TempDir home;
    EnvScope h("HOME", home.path().c_str());
    {
        EnvScope x("XDG_CONFIG_HOME", "/custom/config");
        EXPECT_EQ(autostart_entry_path().value(),
                  "/custom/config/autostart/belvoran-companion.desktop");
    }
    // Unset, empty and relative values are all ignored, as the XDG base directory rules require,
    // and HOME/.config is used instead.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        EnvScope x("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(autostart_entry_path().value(),
                  home.path() / ".config/autostart/belvoran-companion.desktop");
    }
}

TEST(SyncRunKeyLinux, WritesTheEntryForThisProgramAndRemovesIt) {
    TempDir home;
    EnvScope x("XDG_CONFIG_HOME", (home.path() / "cfg").c_str());
    const auto entry = home.path() / "cfg/autostart/belvoran-companion.desktop";
    const auto exe = current_exe_path().value();

    // The streamed message calls sync_run_key again only to obtain the error text.
    ASSERT_TRUE(sync_run_key(true)) << sync_run_key(true).error().text;
    // Writing twice must replace the file in place: exactly one file in the folder and no leftover
    // temporary.
    ASSERT_TRUE(sync_run_key(true));  // rewritten, still one file, no temporary left behind
    EXPECT_EQ(read_file(entry), autostart_desktop_entry(exe.string()));
    EXPECT_EQ(files_in(entry.parent_path()), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(entry.c_str(), &st), 0);
    // Only permission bits are compared: owner read-write, everyone else read-only.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Disabling removes the file; disabling again with nothing there still succeeds.
    ASSERT_TRUE(sync_run_key(false));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(sync_run_key(false)) << "disabling an absent entry succeeds";
}

TEST(SyncAutostartEntry, ReplacesAStaleEntryForAMovedProgram) {
    TempDir dir;
    const auto entry = dir.path() / "autostart/belvoran-companion.desktop";
    ASSERT_TRUE(sync_autostart_entry(true, entry, "/old/place/belvoran-companion"));
    ASSERT_TRUE(sync_autostart_entry(true, entry, "/new place/belvoran-companion"));
    EXPECT_EQ(read_file(entry), autostart_desktop_entry("/new place/belvoran-companion"));
}

TEST(SyncAutostartEntry, ErrorsNameThePath) {
    TempDir dir;
    // The autostart folder's place is taken by a file: neither writing nor removing can work.
    std::ofstream(dir.path() / "autostart") << "x";
    // A regular file named autostart makes the entry's parent a non-directory, which gives ENOTDIR
    // on removal.
    const auto entry = dir.path() / "autostart/belvoran-companion.desktop";
    auto written = sync_autostart_entry(true, entry, "/usr/bin/belvoran-companion");
    ASSERT_FALSE(written);
    // The write error must name the autostart folder and carry an OS error number.
    EXPECT_NE(written.error().text.find((dir.path() / "autostart").string()), std::string::npos)
        << written.error().text;
    EXPECT_NE(written.error().text.find("(os error "), std::string::npos);

    auto removed = sync_autostart_entry(false, entry, "/usr/bin/belvoran-companion");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text, "failed to remove the Belvoran autostart entry \"" +
                                        entry.string() + "\": " + os_error_text(ENOTDIR));
}

TEST(SyncAutostartEntry, EntryForAnAwkwardPathPassesDesktopFileValidate) {
    TempDir dir;
    const auto entry = dir.path() / "autostart/belvoran-companion.desktop";
    ASSERT_TRUE(sync_autostart_entry(true, entry, R"(/opt/Bel "v" $x `y` \z 100%/belvoran)"));
    // Fails instead of skipping when the validator is not installed.
    ASSERT_EQ(std::system("command -v desktop-file-validate >/dev/null"), 0)
        << "desktop-file-validate is missing: apt-get install -y desktop-file-utils";
    // Single quotes keep the shell from splitting or expanding the temporary path.
    std::string cmd = "desktop-file-validate '" + entry.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(entry);
}

}  // namespace
}  // namespace bc
