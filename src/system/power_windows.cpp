#include "system/power.hpp"

namespace bc {

// The tools that come with Windows; the process runner finds them in the system folder.
Result<PowerCommand> power_command(SystemAction action) {
    switch (action) {
        case SystemAction::sleep:
            return PowerCommand{"rundll32.exe", {"powrprof.dll,SetSuspendState", "0,1,0"}};
        case SystemAction::restart:
            return PowerCommand{"shutdown", {"/r", "/t", "0"}};
        case SystemAction::shutdown:
            return PowerCommand{"shutdown", {"/s", "/t", "0"}};
        case SystemAction::lock:
            return PowerCommand{"rundll32.exe", {"user32.dll,LockWorkStation"}};
        case SystemAction::logoff:
            return PowerCommand{"shutdown", {"/l"}};
    }
    return fail("unknown system action", ErrorKind::invalid_input);
}

}  // namespace bc
