/*
 * Tests the Linux single-instance lock. acquire_single_instance_in locks belvoran-companion.lock
 * inside a given folder and returns an outcome holding a state, a guard and error text. Contention
 * is tested from other processes made with fork. One child tries the lock and reports its State
 * through its exit status; another holds the lock until it is killed. Further tests check which
 * folder acquire_single_instance chooses, that programs started later hold no descriptor of the
 * lock file, and the error for a missing folder.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "os_integration_fakes.hpp"
#include "system/single_instance.hpp"

namespace bc {
namespace {

using State = SingleInstanceOutcome::State;
using testing_os::EnvScope;
using testing_os::TempDir;

// Tries the lock in a separate process and returns what that process saw.
State state_seen_by_another_process(const std::filesystem::path& dir) {
    // The child ends with _exit, which skips the exit handlers and gtest state copied from the
    // parent. The State value must fit in an exit status of 0 to 255.
    pid_t pid = ::fork();
    if (pid == 0) {
        auto out = acquire_single_instance_in(dir);
        ::_exit(static_cast<int>(out.state));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    // WEXITSTATUS is only meaningful after a normal exit, which is what the check just above
    // expects.
    return static_cast<State>(WEXITSTATUS(status));
}

TEST(SingleInstanceLinux, ASecondProcessSeesTheFirstUntilItReleases) {
    TempDir dir;
    auto first = acquire_single_instance_in(dir.path());
    ASSERT_EQ(first.state, State::acquired) << first.error;
    EXPECT_TRUE(first.guard.held());
    EXPECT_EQ(state_seen_by_another_process(dir.path()), State::already_running);

    // After release, a newly forked process must be able to take the lock.
    first.guard.release();
    EXPECT_EQ(state_seen_by_another_process(dir.path()), State::acquired);
}

TEST(SingleInstanceLinux, TheLockEndsWithTheProcessThatHeldIt) {
    TempDir dir;
    int ready[2];
    // The parent blocks on this pipe until the holder has tried the lock. Without it, the parent's
    // own attempt could run first and take the lock itself.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        auto out = acquire_single_instance_in(dir.path());
        // 'y' tells the parent the holder got the lock; the holder then stays in pause, still
        // holding it, until SIGKILL.
        char c = out.state == State::acquired ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(acquire_single_instance_in(dir.path()).state, State::already_running);

    ::kill(holder, SIGKILL);  // even an abnormal end frees the lock
    ::waitpid(holder, nullptr, 0);
    // This attempt runs only after waitpid has seen the killed holder, so the lock must be free
    // again.
    EXPECT_EQ(acquire_single_instance_in(dir.path()).state, State::acquired);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(SingleInstanceLinux, UsesTheRuntimeFolderElseTheFallback) {
    TempDir runtime, data;
    {
        // When XDG_RUNTIME_DIR is set, the lock file goes there and not into the fallback folder
        // passed as the argument.
        EnvScope r("XDG_RUNTIME_DIR", runtime.path().c_str());
        auto out = acquire_single_instance(data.path());
        ASSERT_EQ(out.state, State::acquired) << out.error;
        EXPECT_TRUE(std::filesystem::exists(runtime.path() / "belvoran-companion.lock"));
        EXPECT_FALSE(std::filesystem::exists(data.path() / "belvoran-companion.lock"));
    }
    EnvScope r("XDG_RUNTIME_DIR", nullptr);
    auto out = acquire_single_instance(data.path());
    ASSERT_EQ(out.state, State::acquired) << out.error;
    EXPECT_TRUE(std::filesystem::exists(data.path() / "belvoran-companion.lock"));

    // With no runtime folder and no fallback folder given, the outcome is an error with non-empty
    // text.
    auto nowhere = acquire_single_instance();
    EXPECT_EQ(nowhere.state, State::error);
    EXPECT_FALSE(nowhere.error.empty());
}

TEST(SingleInstanceLinux, TheLockIsNotInheritedByStartedPrograms) {
    TempDir dir;
    auto out = acquire_single_instance_in(dir.path());
    ASSERT_EQ(out.state, State::acquired);
    // After exec a child holds no descriptor of the lock file: count the ones pointing at it.
    std::string script = "for f in /proc/self/fd/*; do readlink \"$f\"; done | grep -c -F '" +
                         (dir.path() / "belvoran-companion.lock").string() + "'";
    // popen starts the script through sh, so it counts lock-file descriptors in a program started
    // after the lock was taken. grep -c prints the count, which must be 0.
    FILE* p = ::popen(script.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[16] = {};
    (void)!::fgets(buf, sizeof buf, p);
    ::pclose(p);
    EXPECT_EQ(std::string(buf), "0\n");
}

TEST(SingleInstanceLinux, AMissingFolderIsAnErrorNamingTheFile) {
    TempDir dir;
    auto out = acquire_single_instance_in(dir.path() / "missing");
    EXPECT_EQ(out.state, State::error);
    EXPECT_FALSE(out.guard.held());
    // The error text quotes the full path of the lock file, then adds os_error_text for the
    // failing errno.
    EXPECT_EQ(out.error, "cannot open the lock file \"" +
                             (dir.path() / "missing/belvoran-companion.lock").string() +
                             "\": " + os_error_text(ENOENT));
}

}  // namespace
}  // namespace bc
