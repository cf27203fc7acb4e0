#include "main/modes.hpp"

namespace bc {

Result<void> run_install_preparation(const std::filesystem::path&) {
    return fail("install preparation is not available in this build yet", ErrorKind::unavailable);
}

}  // namespace bc
