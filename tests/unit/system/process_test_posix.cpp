#include <gtest/gtest.h>

#include "system/process.hpp"

namespace bc {
namespace {

TEST(RunCommandPosix, ZeroExitIsSuccess) {
    EXPECT_TRUE(run_command("true", {}).has_value());
    EXPECT_TRUE(run_command("sh", {"-c", "exit 0"}).has_value());
}

TEST(RunCommandPosix, NonZeroExitNamesProgramAsPassed) {
    auto r = run_command("sh", {"-c", "exit 3"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "sh exited with status exit code: 3");

    r = run_command("/bin/sh", {"-c", "exit 255"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "/bin/sh exited with status exit code: 255");
}

TEST(RunCommandPosix, ArgumentsArriveSeparatelyAndUnchanged) {
    // The script fails unless it receives exactly these three arguments, untouched by any shell.
    const std::string script =
        R"([ "$#" -eq 3 ] && [ "$1" = "a b" ] && [ "$2" = '$HOME;*' ] && [ "$3" = "" ])";
    EXPECT_TRUE(run_command("sh", {"-c", script, "x", "a b", "$HOME;*", ""}).has_value());
}

TEST(RunCommandPosix, SignalDeathIsReportedAsSuch) {
    auto r = run_command("sh", {"-c", "kill -9 $$"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "sh exited with status signal: 9 (SIGKILL)");

    r = run_command("sh", {"-c", "kill -TERM $$"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "sh exited with status signal: 15 (SIGTERM)");
}

TEST(RunCommandPosix, MissingProgramGivesOsErrorText) {
    auto r = run_command("belvoran-no-such-program-7f3a", {"x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
    EXPECT_EQ(r.error().kind, ErrorKind::io);

    r = run_command("/nonexistent/dir/tool", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace bc
