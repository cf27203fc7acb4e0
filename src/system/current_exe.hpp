#pragma once
// The full path of the running program, as the start-up registrations record it.

#include <filesystem>

#include "common/error.hpp"

namespace bc {

// On failure the error is the operating system's text alone ("... (os error N)").
Result<std::filesystem::path> current_exe_path();

}  // namespace bc
