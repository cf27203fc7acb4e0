/*
 * Tests the Windows single-instance mutex through acquire_single_instance_named, using a test-only
 * name so the product mutex is left alone. For the cross-process check, the test binary runs
 * itself again through run_command, filtered to the child test. kChildEnv tells the child which
 * state to expect. run_command succeeds only when the child's gtest run exits with zero, so a
 * wrong state in the child fails the parent.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "system/current_exe.hpp"
#include "system/process.hpp"
#include "system/single_instance.hpp"

namespace bc {
namespace {

using State = SingleInstanceOutcome::State;
constexpr const char* kTestMutex = "Local\\Belvoran-Companion-SingleInstance-Test-7F1D";
// The child test skips unless this variable is set, so a normal run of the whole binary passes
// over it.
constexpr const char* kChildEnv = "BC_SINGLE_INSTANCE_CHILD_EXPECT";

TEST(SingleInstanceWindows, ASecondClaimSeesTheFirstUntilItsHandleCloses) {
    auto first = acquire_single_instance_named(kTestMutex);
    ASSERT_EQ(first.state, State::acquired) << first.error;
    auto second = acquire_single_instance_named(kTestMutex);
    EXPECT_EQ(second.state, State::already_running);
    // A refused claim leaves its guard holding nothing.
    EXPECT_FALSE(second.guard.held());
    first.guard.release();
    EXPECT_EQ(acquire_single_instance_named(kTestMutex).state, State::acquired);
}

// Run in a child process by the test below: claims the test mutex and checks the outcome the
// parent announced.
TEST(SingleInstanceWindowsChild, ClaimFromAnotherProcess) {
    const char* expect = std::getenv(kChildEnv);
    if (!expect)
        GTEST_SKIP() << "runs only as the child of ASecondProcessIsRefused";
    auto out = acquire_single_instance_named(kTestMutex);
    EXPECT_EQ(out.state,
              std::string(expect) == "running" ? State::already_running : State::acquired);
}

TEST(SingleInstanceWindows, ASecondProcessIsRefused) {
    // value() throws if the path of this test binary cannot be found.
    auto exe = current_exe_path().value();
    std::vector<std::string> args{"--gtest_filter=SingleInstanceWindowsChild.*"};
    std::string program = exe.string();

    auto first = acquire_single_instance_named(kTestMutex);
    ASSERT_EQ(first.state, State::acquired);
    // The variable is set in this process's environment before each run, and the child reads it
    // with getenv. It is removed at the end so later runs skip the child test.
    SetEnvironmentVariableA(kChildEnv, "running");
    auto refused = run_command(program, args);
    EXPECT_TRUE(refused) << refused.error().text;

    first.guard.release();
    SetEnvironmentVariableA(kChildEnv, "acquired");
    auto acquired = run_command(program, args);
    EXPECT_TRUE(acquired) << acquired.error().text;
    SetEnvironmentVariableA(kChildEnv, nullptr);
}

TEST(SingleInstanceWindows, TheProductMutexNameIsLocalToTheSignIn) {
    EXPECT_EQ(kSingleInstanceMutexName, "Local\\Belvoran-Companion-SingleInstance-BA6C6A3E");
    auto out = acquire_single_instance();
    EXPECT_NE(out.state, State::error) << out.error;
}

}  // namespace
}  // namespace bc
