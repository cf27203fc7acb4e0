#pragma once
// The command line: --config-path PATH, --prepare-install-config, --headless-server.

#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace bc {

enum class RunMode { tray, headless_server, install_preparation };

struct CommandLine {
    std::optional<std::string> config_path;
    RunMode mode = RunMode::tray;
};

// Options match whole arguments exactly, anywhere on the line; anything else is ignored. Only the
// first --config-path counts and its value is simply the next argument. --prepare-install-config
// wins over --headless-server.
Result<CommandLine> parse_command_line(const std::vector<std::string>& args);

// The process arguments after the program name, as UTF-8.
std::vector<std::string> collect_arguments(int argc, char** argv);

}  // namespace bc
