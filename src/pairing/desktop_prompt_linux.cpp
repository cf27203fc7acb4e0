#include "pairing/approval.hpp"

namespace bc {

// On Linux the Qt tray supplies the prompt (its message box runs on the GUI thread).
DesktopPrompt system_pairing_prompt() {
    return {};
}

}  // namespace bc
