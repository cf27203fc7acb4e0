/*
 * Runs a power action: power_command picks the platform's fixed command line, the runner executes
 * it, and success maps to a fixed text per action.
 */
#include "system/power.hpp"

namespace bc {

std::string_view power_success_text(SystemAction action) {
    switch (action) {
        case SystemAction::sleep:
            return "sleep command sent";
        case SystemAction::restart:
            return "restart command sent";
        case SystemAction::shutdown:
            return "shutdown command sent";
        case SystemAction::lock:
            return "lock command sent";
        case SystemAction::logoff:
            return "logoff command sent";
    }
    // Reached only for a value outside the enum's five cases.
    return "command sent";
}

Result<std::string> run_power_action(SystemAction action, CommandRunner& runner) {
    auto command = power_command(action);
    // A platform refusal, such as Linux logoff without a session id, is returned before anything
    // runs.
    if (!command)
        return fail(std::move(command.error()));
    if (auto r = runner.run(command->program, command->args); !r)
        return fail(std::move(r.error()));
    return std::string(power_success_text(action));
}

Result<std::string> run_power_action(SystemAction action) {
    return run_power_action(action, system_runner());
}

}  // namespace bc
