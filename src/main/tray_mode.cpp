#include "main/modes.hpp"

namespace bc {

Result<void> run_tray_mode(const std::filesystem::path&) {
    return fail(
        "the desktop tray is not available in this build yet; start the server with "
        "--headless-server",
        ErrorKind::unavailable);
}

}  // namespace bc
