#include "main/entry.hpp"

#include <cstdio>
#include <string>

#include "common/log.hpp"
#include "common/paths.hpp"
#include "config/app_config.hpp"
#include "main/command_line.hpp"
#include "main/modes.hpp"

namespace bc {

namespace {

Result<void> run(const std::vector<std::string>& args) {
    auto line = parse_command_line(args);
    if (!line) return fail(line.error());

    // The default path is computed (and the data folder created) even when --config-path is
    // given, so a missing data folder location ends the start either way.
    auto default_path = default_config_path();
    if (!default_path) return fail(default_path.error());
    std::filesystem::path path =
        line->config_path ? path_from_utf8(*line->config_path) : *default_path;

    switch (line->mode) {
        case RunMode::install_preparation: return run_install_preparation(path);
        case RunMode::headless_server: return run_headless_server(path);
        case RunMode::tray: return run_tray_mode(path);
    }
    return {};
}

}  // namespace

int run_main(int argc, char** argv) {
    log::setup();
    auto result = run(collect_arguments(argc, argv));
    if (!result) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", result.error().text.c_str());
        std::fflush(stderr);
        return 1;
    }
    return 0;
}

}  // namespace bc
