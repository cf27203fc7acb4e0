#pragma once
// The desktop-approval hook of the pairing activation and the time of the last prompt.

#include <mutex>

namespace bc {

// Shared by every run of the server in one process: the tray passes its own (with a desktop
// prompt), the headless server a new one without a hook. The hook and the prompt rate limit are
// added with the pairing handlers.
struct ApprovalState {
    std::mutex mutex;
};

}  // namespace bc
