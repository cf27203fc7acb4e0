/*
 * Tests parse_command_line, which scans the arguments for whole-word options and yields a run mode
 * and an optional config path, or an invalid_input error.
 */
#include <gtest/gtest.h>

#include "main/command_line.hpp"

namespace bc {
namespace {

// One argument list with the path and mode expected from it.
struct Case {
    std::vector<std::string> args;
    std::optional<std::string> path;
    RunMode mode;
};

TEST(CommandLine, OptionsMatchWholeArgumentsAnywhere) {
    // Unknown arguments such as "x" are skipped, and --prepare-install-config takes precedence
    // over --headless-server. Matching is exact and case sensitive.
    const Case cases[] = {
        {{}, std::nullopt, RunMode::tray},
        {{"--headless-server"}, std::nullopt, RunMode::headless_server},
        {{"x", "--headless-server", "--config-path", "a b.json"}, "a b.json",
         RunMode::headless_server},
        {{"--headless-server", "--prepare-install-config"}, std::nullopt,
         RunMode::install_preparation},
        // Only the first --config-path counts; its value is taken as is and still counts as a
        // mode option.
        {{"--config-path", "one", "--config-path", "two"}, "one", RunMode::tray},
        {{"--config-path", "--headless-server"}, "--headless-server", RunMode::headless_server},
        // Near misses are ignored.
        {{"--Headless-Server", "--headless-server=1", "-headless-server"}, std::nullopt,
         RunMode::tray},
    };
    for (const auto& c : cases) {
        auto line = parse_command_line(c.args);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->config_path, c.path);
        EXPECT_EQ(line->mode, c.mode);
    }
}

TEST(CommandLine, ConfigPathAsLastArgumentIsAnError) {
    // A trailing --config-path has no value to take, whatever came before it.
    for (auto args : {std::vector<std::string>{"--config-path"},
                      std::vector<std::string>{"--headless-server", "--config-path"}}) {
        auto line = parse_command_line(args);
        ASSERT_FALSE(line.has_value());
        EXPECT_EQ(line.error().text, "--config-path requires a path value");
        EXPECT_EQ(line.error().kind, ErrorKind::invalid_input);
    }
}

}  // namespace
}  // namespace bc
