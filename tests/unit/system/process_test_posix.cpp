#include <pthread.h>
#include <signal.h>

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

namespace bc {
namespace {

// A tool started from a thread that blocks signals, while the companion ignores SIGPIPE, still
// starts with nothing blocked or ignored.
TEST(RunCommandPosix, ChildStartsWithDefaultSignalState) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_pipe {};
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t block;
    sigset_t old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);

    // Nothing blocked, and none of the standard signals 1 to 31 ignored (glibc keeps its own
    // reserved real-time signals 32 and 33 ignored in a spawned child).
    const std::string script =
        "blk=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/self/status); "
        "ign=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status); "
        "[ $((0x$blk)) -eq 0 ] && [ $((0x$ign & 0x7fffffff)) -eq 0 ]";
    auto r = run_command("sh", {"-c", script});

    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    EXPECT_TRUE(r) << r.error().text;
}

}  // namespace
}  // namespace bc
