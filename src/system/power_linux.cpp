#include <cstdlib>

#include "system/power.hpp"

namespace bc {

// systemd's tools, through logind for the session actions. Locking without an id asks logind
// for the caller's own session; signing off names it explicitly, since terminate-session
// without one would fail.
Result<PowerCommand> power_command(SystemAction action) {
    switch (action) {
        case SystemAction::sleep:
            return PowerCommand{"systemctl", {"suspend"}};
        case SystemAction::restart:
            return PowerCommand{"systemctl", {"reboot"}};
        case SystemAction::shutdown:
            return PowerCommand{"systemctl", {"poweroff"}};
        case SystemAction::lock:
            return PowerCommand{"loginctl", {"lock-session"}};
        case SystemAction::logoff: {
            const char* session = std::getenv("XDG_SESSION_ID");
            if (session == nullptr || *session == '\0') {
                return fail(
                    "cannot sign off: XDG_SESSION_ID is not set, so this process is not part of "
                    "a desktop session",
                    ErrorKind::unavailable);
            }
            return PowerCommand{"loginctl", {"terminate-session", session}};
        }
    }
    return fail("unknown system action", ErrorKind::invalid_input);
}

}  // namespace bc
