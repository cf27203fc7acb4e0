#pragma once
// The few operating-system services the configuration module needs, implemented per platform
// (platform_posix.cpp, platform_windows.cpp). Internal to src/config.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace bc::detail {

// The variable's value when it is set and valid Unicode; nothing otherwise.
std::optional<std::string> env_text(const char* name);

// The folder that holds the data folder: %APPDATA% on Windows; $XDG_CONFIG_HOME, else
// $HOME/.config on Linux. The error names the missing variable.
Result<std::filesystem::path> config_base_dir();

// Creates the folder with all missing parents (0700 on Linux for every folder it creates).
Result<void> create_folder_all(const std::filesystem::path& folder);

// The whole file as bytes.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Writes the bytes to a temporary file beside `path`, flushes it to disk and moves it over
// `path` in one atomic step; the old file stays intact on any failure. On Linux the file is
// created 0600.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

Result<std::filesystem::path> current_exe_path();

// Fills the buffer from the operating system's cryptographic random source.
Result<void> os_random_bytes(std::span<std::byte> out);

}  // namespace bc::detail
