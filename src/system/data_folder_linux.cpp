/*
 * Opens a folder with xdg-open on Linux, passing its canonical path when that resolves and the
 * given path otherwise.
 */
#include "common/paths.hpp"
#include "system/data_folder.hpp"

namespace bc {

std::filesystem::path resolve_data_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(folder, ec);
    // A missing folder makes canonical fail, so it is passed on unchanged.
    return ec ? folder : canonical;
}

Result<void> open_data_folder(const std::filesystem::path& folder, CommandRunner& runner) {
    return runner.run("xdg-open", {path_to_utf8(resolve_data_folder(folder))});
}

Result<void> open_data_folder(const std::filesystem::path& folder) {
    return open_data_folder(folder, system_runner());
}

}  // namespace bc
