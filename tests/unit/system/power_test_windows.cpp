/*
 * Checks the fixed Windows command line that run_power_action builds for each SystemAction. Calls
 * go to a RecordingRunner, which never starts a process and always succeeds. No environment setup
 * is needed: every action, logoff included, maps to one fixed program and argument list.
 */
#include <gtest/gtest.h>

#include "system/power.hpp"

namespace bc {
namespace {

class RecordingRunner : public CommandRunner {
  public:
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    Result<void> run(const std::string& program, const std::vector<std::string>& args) override {
        calls.emplace_back(program, args);
        return {};
    }
};

using Args = std::vector<std::string>;

TEST(PowerCommandWindows, FixedCommandLines) {
    struct Case {
        SystemAction action;
        std::string program;
        Args args;
        std::string text;
    };
    // Sleep and lock go through rundll32.exe with a DLL entry point as the first argument. Restart
    // and shutdown pass /t 0 to shutdown so there is no delay, while logoff takes only /l.
    const Case cases[] = {
        {SystemAction::sleep,
         "rundll32.exe",
         {"powrprof.dll,SetSuspendState", "0,1,0"},
         "sleep command sent"},
        {SystemAction::restart, "shutdown", {"/r", "/t", "0"}, "restart command sent"},
        {SystemAction::shutdown, "shutdown", {"/s", "/t", "0"}, "shutdown command sent"},
        {SystemAction::lock, "rundll32.exe", {"user32.dll,LockWorkStation"}, "lock command sent"},
        {SystemAction::logoff, "shutdown", {"/l"}, "logoff command sent"},
    };
    for (const Case& c : cases) {
        RecordingRunner runner;
        auto r = run_power_action(c.action, runner);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(*r, c.text);
        ASSERT_EQ(runner.calls.size(), 1u) << c.program;
        EXPECT_EQ(runner.calls[0].first, c.program);
        EXPECT_EQ(runner.calls[0].second, c.args) << c.text;
    }
}

}  // namespace
}  // namespace bc
