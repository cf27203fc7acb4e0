#pragma once
// Opens the program's data folder in the desktop's file browser: explorer.exe on Windows,
// xdg-open on Linux.

#include <filesystem>

#include "common/error.hpp"
#include "system/process.hpp"

namespace bc {

// The folder's canonical absolute form (symbolic links, "." and ".." resolved; on Windows with
// the \\?\ prefix), or the path unchanged when it cannot be resolved.
std::filesystem::path resolve_data_folder(const std::filesystem::path& folder);

// Runs the file browser with the resolved folder as its one argument; errors as run_command
// words them.
Result<void> open_data_folder(const std::filesystem::path& folder);
Result<void> open_data_folder(const std::filesystem::path& folder, CommandRunner& runner);

}  // namespace bc
