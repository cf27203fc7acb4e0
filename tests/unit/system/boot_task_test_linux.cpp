/*
 * Runs sync_boot_task on Linux against a temporary unit folder and a scripted runner whose program
 * is named fake-systemctl. Enabling writes the unit file and then runs "enable". Disabling runs
 * "disable" and then deletes the file, and it does nothing when no unit exists. Failures from the
 * runner, refused program paths and unwritable folders all come back behind a fixed "failed to
 * create/delete" prefix. The last test checks how default_boot_task_setup reads the unit folder
 * and systemctl from two environment variables.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "os_integration_fakes.hpp"
#include "system/boot_task.hpp"

namespace bc {
namespace {

using testing_os::EnvScope;
using testing_os::ScriptedRunner;
using testing_os::TempDir;

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives the account that owns the path, or the numeric uid when the password database has no
// entry; the enable test expects this name in the unit's User line.
std::string owner_name(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    struct passwd* pw = ::getpwuid(st.st_uid);
    return pw ? pw->pw_name : std::to_string(st.st_uid);
}

// Each test gets a fresh temporary root. Its configuration folder name contains a space, so the
// quoting in ExecStart and ReadWritePaths is exercised.
struct BootFixture : ::testing::Test {
    TempDir tmp;
    ScriptedRunner runner;
    std::filesystem::path units = tmp.path() / "units";
    std::filesystem::path config_dir = tmp.path() / "Belvoran Companion";
    std::filesystem::path config = config_dir / "belvoran.config.json";
    std::filesystem::path unit = units / "belvoran-companion-server.service";

    void SetUp() override {
        std::filesystem::create_directories(units);
        std::filesystem::create_directories(config_dir);
    }
    // Points the setup at the temporary units folder and the fixture's runner. The systemctl name
    // lets tests check the recorded program, and the default exe also contains a space.
    BootTaskSetup setup(std::filesystem::path exe = "/opt/Belvoran Companion/belvoran-companion") {
        BootTaskSetup s;
        s.exe = std::move(exe);
        s.runner = &runner;
        s.unit_dir = units;
        s.systemctl = "fake-systemctl";
        return s;
    }
};

TEST_F(BootFixture, EnableWritesTheUnitAndEnablesIt) {
    auto r = sync_boot_task(true, config, setup());
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(read_file(unit),
              boot_service_unit("/opt/Belvoran Companion/belvoran-companion", config.string(),
                                config_dir.string(), owner_name(config_dir)));
    // Exactly one call is made, the enable, and it names the unit file rather than a path.
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].program, "fake-systemctl");
    EXPECT_EQ(runner.calls[0].args,
              (std::vector<std::string>{"enable", "belvoran-companion-server.service"}));

    // Enabling again replaces the unit in place.
    ASSERT_TRUE(sync_boot_task(true, config, setup("/usr/bin/belvoran-companion")));
    EXPECT_NE(read_file(unit).find("ExecStart=\"/usr/bin/belvoran-companion\""), std::string::npos);
    // Counting the entries in the units folder shows the second enable overwrote the same file
    // instead of adding a second unit.
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(units))
        ++n;
    EXPECT_EQ(n, 1u);
}

TEST_F(BootFixture, ARelativeConfigurationPathIsMadeAbsolute) {
    auto cwd = std::filesystem::current_path();
    // The working directory is changed so the relative path resolves inside the temporary root,
    // and it is put back before any ASSERT can leave the test early.
    std::filesystem::current_path(tmp.path());
    auto r = sync_boot_task(true, "Belvoran Companion/./belvoran.config.json", setup());
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(r) << r.error().text;
    // "Belvoran Companion/./belvoran.config.json", taken from the temporary root, must become
    // exactly config, with the "./" dropped.
    EXPECT_NE(read_file(unit).find("--config-path \"" + config.string() + "\"\n"),
              std::string::npos)
        << read_file(unit);
}

TEST_F(BootFixture, DisableDisablesThenRemovesAndToleratesAMissingUnit) {
    ASSERT_TRUE(sync_boot_task(true, config, setup()));
    runner.calls.clear();
    ASSERT_TRUE(sync_boot_task(false, config, setup()));
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].args,
              (std::vector<std::string>{"disable", "belvoran-companion-server.service"}));
    EXPECT_FALSE(std::filesystem::exists(unit));

    runner.calls.clear();
    // A second disable finds no unit, succeeds and calls nothing, so disabling can be repeated.
    EXPECT_TRUE(sync_boot_task(false, config, setup()));
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(BootFixture, ToolFailuresAreReportedWithTheRunnerText) {
    // The single enable call takes the queued failure, and the runner's text is appended unchanged
    // after the create prefix.
    runner.answers.push_back(fail("fake-systemctl exited with status exit code: 1"));
    auto created = sync_boot_task(true, config, setup());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text,
              "failed to create the Belvoran boot service: fake-systemctl exited with status exit "
              "code: 1");

    runner.answers.push_back(fail("fake-systemctl exited with status exit code: 5"));
    auto deleted = sync_boot_task(false, config, setup());
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().text,
              "failed to delete the Belvoran boot service: fake-systemctl exited with status exit "
              "code: 5");
    // The unit written by the failed enable above is still there, so a failed disable does not
    // delete the file.
    EXPECT_TRUE(std::filesystem::exists(unit)) << "a unit that is still enabled is kept";
}

TEST_F(BootFixture, ProgramPathsSystemdRefusesAreRejectedBeforeWriting) {
    // Each path holds a double quote, a single quote, a backslash or a newline. systemd_quote
    // would escape all of these, but sync_boot_task refuses them before writing the unit or
    // running anything.
    for (const char* exe : {"/opt/a\"b/bc", "/opt/a'b/bc", "/opt/a\\b/bc", "/opt/a\nb/bc"}) {
        auto r = sync_boot_task(true, config, setup(exe));
        ASSERT_FALSE(r) << exe;
        // rfind with start position 0 returns 0 only when the text begins with the prefix, so this
        // is a starts-with check.
        EXPECT_EQ(r.error().text.rfind("failed to create the Belvoran boot service: the program "
                                       "path",
                                       0),
                  0u)
            << r.error().text;
    }
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(BootFixture, WithoutRightsOnTheUnitFolderTheErrorSaysRootIsNeeded) {
    // Run as an unprivileged account in a child process (root ignores folder modes).
    ::chmod(units.c_str(), 0755);
    ::chmod(tmp.path().c_str(), 0755);
    ::chmod(config_dir.c_str(), 0755);
    // The parent can only see what the child writes to the pipe and the child's exit status, so
    // the result travels as text.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        // Running as root, the child drops to nobody, or to 65534 when nobody is missing. The
        // group is set first because it can no longer be changed after setuid, and exit code 3
        // marks a failed drop. Other accounts instead make the units folder read-only (0555).
        if (::geteuid() == 0) {
            struct passwd* nobody = ::getpwnam("nobody");
            uid_t uid = nobody ? nobody->pw_uid : 65534;
            gid_t gid = nobody ? nobody->pw_gid : 65534;
            if (::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(3);
        } else {
            ::chmod(units.c_str(), 0555);
        }
        auto r = sync_boot_task(true, config, setup());
        std::string text = r ? std::string("ok") : r.error().text;
        // Exit code 4 marks a failed write to the pipe, so the status check below catches both
        // that and a failed privilege drop.
        ssize_t w = ::write(fds[1], text.data(), text.size());
        ::_exit(w < 0 ? 4 : 0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[512];
    // The read loop ends at end of file, which arrives once the child exits, because the parent
    // already closed its own write end.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::chmod(units.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The error quotes the unit file path, says root is needed, and ends with the system's text
    // for EACCES.
    EXPECT_EQ(text, "failed to create the Belvoran boot service: writing \"" + unit.string() +
                        "\" needs administrator (root) rights: " + os_error_text(EACCES));
    EXPECT_TRUE(runner.calls.empty());
}

TEST(BootTaskSetupDefaults, TestHooksRedirectTheUnitFolderAndSystemctl) {
    {
        EnvScope d(kUnitDirEnv, nullptr);
        EnvScope c(kSystemctlEnv, nullptr);
        // With both variables cleared, the defaults are /etc/systemd/system, plain "systemctl",
        // and the running binary read from /proc/self/exe.
        auto s = default_boot_task_setup().value();
        EXPECT_EQ(s.unit_dir, "/etc/systemd/system");
        EXPECT_EQ(s.systemctl, "systemctl");
        EXPECT_EQ(s.exe, std::filesystem::read_symlink("/proc/self/exe"));
    }
    // The inner block's scopes have already restored the variables, and these two restore them
    // again when the test ends.
    EnvScope d(kUnitDirEnv, "/tmp/units");
    EnvScope c(kSystemctlEnv, "/tmp/fake-systemctl");
    auto s = default_boot_task_setup().value();
    EXPECT_EQ(s.unit_dir, "/tmp/units");
    EXPECT_EQ(s.systemctl, "/tmp/fake-systemctl");
}

}  // namespace
}  // namespace bc
