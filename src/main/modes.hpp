#pragma once
// The three run modes the entry point hands over to.

#include <filesystem>

#include "common/error.hpp"

namespace bc {

// Serves the API with no desktop until the process is terminated (SIGTERM/SIGINT end it cleanly).
Result<void> run_headless_server(const std::filesystem::path& config_path);

// The default mode: the desktop tray.
Result<void> run_tray_mode(const std::filesystem::path& config_path);

// --prepare-install-config: opens the configuration for remote use and registers start-up.
Result<void> run_install_preparation(const std::filesystem::path& config_path);

}  // namespace bc
