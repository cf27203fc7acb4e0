/*
 * Checks that run_power_action on Linux turns each SystemAction into exactly one command through a
 * CommandRunner. RecordingRunner stores each program and argument list instead of starting
 * anything. SessionIdScope pins XDG_SESSION_ID for the length of a test, because the logoff
 * command takes its session id from that variable, and it restores the previous state in its
 * destructor.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <optional>

#include "system/power.hpp"

namespace bc {
namespace {

class RecordingRunner : public CommandRunner {
  public:
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    // Always succeeds, so the text the test checks is the one run_power_action itself returns.
    Result<void> run(const std::string& program, const std::vector<std::string>& args) override {
        calls.emplace_back(program, args);
        return {};
    }
};

// Sets or clears XDG_SESSION_ID for one test and puts the old value back.
class SessionIdScope {
  public:
    explicit SessionIdScope(const char* value) {
        // The old value is copied into saved_ before setenv or unsetenv runs, because the pointer
        // getenv returns may not stay valid once the environment changes.
        if (const char* old = getenv("XDG_SESSION_ID"))
            saved_ = old;
        if (value) {
            setenv("XDG_SESSION_ID", value, 1);
        } else {
            unsetenv("XDG_SESSION_ID");
        }
    }
    // A variable that was absent before is removed again rather than set to empty, so the absent
    // and empty cases stay distinct for later tests.
    ~SessionIdScope() {
        if (saved_) {
            setenv("XDG_SESSION_ID", saved_->c_str(), 1);
        } else {
            unsetenv("XDG_SESSION_ID");
        }
    }

  private:
    std::optional<std::string> saved_;
};

using Args = std::vector<std::string>;

TEST(PowerCommandLinux, FixedCommandLines) {
    // "c7" is the session id that the logoff case expects as the second argument of
    // terminate-session.
    SessionIdScope session("c7");
    struct Case {
        SystemAction action;
        std::string program;
        Args args;
        std::string text;
    };
    const Case cases[] = {
        {SystemAction::sleep, "systemctl", {"suspend"}, "sleep command sent"},
        {SystemAction::restart, "systemctl", {"reboot"}, "restart command sent"},
        {SystemAction::shutdown, "systemctl", {"poweroff"}, "shutdown command sent"},
        {SystemAction::lock, "loginctl", {"lock-session"}, "lock command sent"},
        {SystemAction::logoff, "loginctl", {"terminate-session", "c7"}, "logoff command sent"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh runner, so calls made by earlier cases cannot be counted here.
        RecordingRunner runner;
        auto r = run_power_action(c.action, runner);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(*r, c.text);
        ASSERT_EQ(runner.calls.size(), 1u) << c.text;
        EXPECT_EQ(runner.calls[0].first, c.program);
        EXPECT_EQ(runner.calls[0].second, c.args) << c.text;
    }
}

TEST(PowerCommandLinux, LogoffWithoutSessionIdRunsNothing) {
    // Both an unset and an empty XDG_SESSION_ID must make logoff fail as unavailable before any
    // command runs. The static_cast gives the initializer list one element type.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        SessionIdScope session(value);
        RecordingRunner runner;
        auto r = run_power_action(SystemAction::logoff, runner);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::unavailable);
        EXPECT_NE(r.error().text.find("XDG_SESSION_ID"), std::string::npos) << r.error().text;
        EXPECT_TRUE(runner.calls.empty());
    }
}

}  // namespace
}  // namespace bc
