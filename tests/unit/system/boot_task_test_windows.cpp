/*
 * Runs the Windows path of sync_boot_task, which calls schtasks.exe. Create goes through the plain
 * runner, while delete goes through the capturing runner so the tool's output can be read. On
 * delete, a failure is ignored only when the captured output reports the missing file. The last
 * test uses the real capturing runner from default_boot_task_setup with cmd.exe and with a program
 * that does not exist.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "os_integration_fakes.hpp"
#include "system/boot_task.hpp"

namespace bc {
namespace {

using testing_os::ScriptedRunner;

// Records each call and returns the same answer, which tests replace per case; by default it
// returns success with empty output.
class ScriptedCapturingRunner : public CapturingCommandRunner {
  public:
    std::vector<testing_os::Call> calls;
    CapturedRun answer{Result<void>{}, {}};
    CapturedRun run_capturing(const std::string& program,
                              const std::vector<std::string>& args) override {
        calls.push_back({program, args});
        return answer;
    }
};

struct BootTaskWindows : ::testing::Test {
    ScriptedRunner runner;
    ScriptedCapturingRunner capturing;
    BootTaskSetup setup() {
        BootTaskSetup s;
        s.exe = LR"(C:\Program Files\Belvoran Companion\belvoran-companion.exe)";
        s.runner = &runner;
        s.capturing_runner = &capturing;
        return s;
    }
};

TEST_F(BootTaskWindows, CreateRunsSchtasksWithTheTwelveArguments) {
    ASSERT_TRUE(sync_boot_task(
        true, LR"(C:\Users\Ann Lee\AppData\Roaming\Belvoran Companion\belvoran.config.json)",
        setup()));
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].program, "schtasks.exe");
    EXPECT_EQ(
        runner.calls[0].args,
        (std::vector<std::string>{
            "/Create", "/TN", "Belvoran Companion Server", "/SC", "ONSTART", "/RU", "SYSTEM", "/RL",
            "HIGHEST", "/TR",
            R"("C:\Program Files\Belvoran Companion\belvoran-companion.exe" --headless-server )"
            R"(--config-path "C:\Users\Ann Lee\AppData\Roaming\Belvoran Companion\belvoran.config.json")",
            "/F"}));
    // Create never touches the capturing runner.
    EXPECT_TRUE(capturing.calls.empty());
}

TEST_F(BootTaskWindows, CreateFailureCarriesTheRunnerText) {
    runner.answers.push_back(fail("schtasks.exe exited with status exit code: 1"));
    auto r = sync_boot_task(true, L"C:\\c.json", setup());
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().text,
        "failed to create the Belvoran boot task: schtasks.exe exited with status exit code: 1");
}

TEST_F(BootTaskWindows, DeleteToleratesOnlyTheMissingTaskReport) {
    struct Case {
        CapturedRun run;
        bool ok;
        const char* text;
    };
    // Only a failed run whose output says the file cannot be found counts as success. An
    // access-denied output fails with the runner text. A launch error whose own text mentions the
    // missing file also fails, because its output is empty: only the output is checked, not the
    // error text.
    const Case cases[] = {
        {{Result<void>{}, "SUCCESS: The scheduled task was deleted.\r\n"}, true, ""},
        {{fail("schtasks.exe exited with status exit code: 1"),
          "ERROR: The system cannot find the file specified.\r\n"},
         true,
         ""},
        {{fail("schtasks.exe exited with status exit code: 1"), "ERROR: Access is denied.\r\n"},
         false,
         "failed to delete the Belvoran boot task: schtasks.exe exited with status exit code: 1"},
        {{fail("The system cannot find the file specified. (os error 2)"), ""},
         false,
         "failed to delete the Belvoran boot task: The system cannot find the file specified. (os "
         "error 2)"},
    };
    for (const auto& c : cases) {
        // Each case resets the answer and the recorded calls, while setup() gives a fresh setup
        // over the same two runners.
        capturing.answer = c.run;
        capturing.calls.clear();
        auto r = sync_boot_task(false, L"C:\\c.json", setup());
        EXPECT_EQ(static_cast<bool>(r), c.ok) << c.run.output;
        // The error text is read only when failure was both expected and returned, so a wrong ok
        // value never leads to calling error() on a success.
        if (!c.ok && !r) {
            EXPECT_EQ(r.error().text, c.text);
        }
        ASSERT_EQ(capturing.calls.size(), 1u);
        EXPECT_EQ(capturing.calls[0].program, "schtasks.exe");
        EXPECT_EQ(capturing.calls[0].args,
                  (std::vector<std::string>{"/Delete", "/TN", "Belvoran Companion Server", "/F"}));
    }
    // Delete never goes through the plain runner.
    EXPECT_TRUE(runner.calls.empty());
}

// cmd.exe writes to both stdout and stderr, so both texts must appear in the output. Exit code 3
// must be worded the same way as the plain runner's failures.
TEST(CapturingRunnerWindows, CollectsOutputAndWordsExitCodesLikeRunCommand) {
    auto setup = default_boot_task_setup().value();
    ASSERT_NE(setup.capturing_runner, nullptr);
    auto run = setup.capturing_runner->run_capturing("cmd.exe",
                                                     {"/c", "echo out & echo err 1>&2 & exit 3"});
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().text, "cmd.exe exited with status exit code: 3");
    EXPECT_NE(run.output.find("out"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("err"), std::string::npos) << run.output;

    // A program that cannot start gives the system error text, which ends in "(os error 2)".
    auto missing = setup.capturing_runner->run_capturing("no-such-program-bc.exe", {"x"});
    ASSERT_FALSE(missing.result);
    EXPECT_NE(missing.result.error().text.find("(os error 2)"), std::string::npos)
        << missing.result.error().text;
}

}  // namespace
}  // namespace bc
