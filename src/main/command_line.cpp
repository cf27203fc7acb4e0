#include "main/command_line.hpp"

#include <algorithm>

namespace bc {

Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    auto it = std::find(args.begin(), args.end(), "--config-path");
    if (it != args.end()) {
        if (std::next(it) == args.end()) {
            return fail("--config-path requires a path value", ErrorKind::invalid_input);
        }
        line.config_path = *std::next(it);
    }
    auto present = [&](std::string_view option) {
        return std::find(args.begin(), args.end(), option) != args.end();
    };
    if (present("--prepare-install-config")) {
        line.mode = RunMode::install_preparation;
    } else if (present("--headless-server")) {
        line.mode = RunMode::headless_server;
    }
    return line;
}

}  // namespace bc
