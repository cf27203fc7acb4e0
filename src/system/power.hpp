#pragma once
// Sleep, restart, shut down, lock and sign off: one fixed system tool per action, run without a
// shell and with no argument taken from the request.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "system/process.hpp"

namespace bc {

enum class SystemAction { sleep, restart, shutdown, lock, logoff };

// The fixed command line of an action on this platform.
struct PowerCommand {
    std::string program;
    std::vector<std::string> args;
};

// Windows: rundll32.exe / shutdown with the fixed arguments. Linux: systemctl suspend | reboot |
// poweroff, loginctl lock-session, and loginctl terminate-session with this process's session
// id from XDG_SESSION_ID; logoff fails (kind unavailable) when that variable is unset or empty.
Result<PowerCommand> power_command(SystemAction action);

// "sleep command sent", "restart command sent", ...
std::string_view power_success_text(SystemAction action);

// Runs the action's command line through runner and returns its success text, or the runner's
// error text unchanged. Blocks until the tool has exited.
Result<std::string> run_power_action(SystemAction action, CommandRunner& runner);

// The same through system_runner().
Result<std::string> run_power_action(SystemAction action);

}  // namespace bc
