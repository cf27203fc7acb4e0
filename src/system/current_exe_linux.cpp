/*
 * Gets the running program's path by reading the /proc/self/exe link; failures carry the OS error
 * text.
 */
#include <cerrno>
#include <system_error>

#include "system/current_exe.hpp"

namespace bc {

Result<std::filesystem::path> current_exe_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fail(os_error_text(ec.value()), ErrorKind::io);
    return path;
}

}  // namespace bc
