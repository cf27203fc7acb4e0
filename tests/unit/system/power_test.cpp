/*
 * Checks run_power_action through a runner that records calls. Each action issues once exactly the
 * command that power_command gives and returns its success text. A runner failure is passed back
 * unchanged.
 */
#include <gtest/gtest.h>

#include "system/power.hpp"

namespace bc {
namespace {

// Records the command lines instead of running them: no test runs a real power action.
class RecordingRunner : public CommandRunner {
  public:
    struct Call {
        std::string program;
        std::vector<std::string> args;
    };
    std::vector<Call> calls;
    // When set, every run still records its call and then fails with this text.
    std::optional<std::string> error;

    Result<void> run(const std::string& program, const std::vector<std::string>& args) override {
        calls.push_back({program, args});
        if (error)
            return fail(*error);
        return {};
    }
};

TEST(RunPowerAction, SuccessTexts) {
    struct Case {
        SystemAction action;
        const char* text;
    };
    for (const Case& c : {Case{SystemAction::sleep, "sleep command sent"},
                          Case{SystemAction::restart, "restart command sent"},
                          Case{SystemAction::shutdown, "shutdown command sent"},
                          Case{SystemAction::lock, "lock command sent"}}) {
        RecordingRunner runner;
        auto r = run_power_action(c.action, runner);
        ASSERT_TRUE(r) << r.error().text;
        // The success text comes from the action, not from anything the runner returns.
        EXPECT_EQ(*r, c.text);
        ASSERT_EQ(runner.calls.size(), 1u);
        auto expected = power_command(c.action);
        ASSERT_TRUE(expected);
        EXPECT_EQ(runner.calls[0].program, expected->program);
        EXPECT_EQ(runner.calls[0].args, expected->args);
    }
    // logoff is checked only through its text and is never run here.
    EXPECT_EQ(power_success_text(SystemAction::logoff), "logoff command sent");
}

TEST(RunPowerAction, RunnerErrorIsReturnedUnchanged) {
    RecordingRunner runner;
    runner.error = "shutdown exited with status exit code: 1190";
    auto r = run_power_action(SystemAction::restart, runner);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "shutdown exited with status exit code: 1190");
    // The call is made once even when it fails.
    EXPECT_EQ(runner.calls.size(), 1u);
}

}  // namespace
}  // namespace bc
