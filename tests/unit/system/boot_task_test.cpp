/*
 * Checks the pure text builders behind the boot task: the Windows command line and its create and
 * delete argument lists, the quoting of one systemd word, and the whole systemd unit. Every test
 * compares exact strings, so any change to spacing, quoting or line order in the builders must be
 * matched here. The last test shows where '%' and '$' are doubled in the unit.
 */
#include <gtest/gtest.h>

#include "system/boot_task.hpp"

namespace bc {
namespace {

// Both paths contain spaces, so each is wrapped in double quotes; the expected text stops right at
// the closing quote of the configuration path, with no trailing space.
TEST(BootTaskCommand, QuotesBothPathsAndEndsAtTheClosingQuote) {
    EXPECT_EQ(
        boot_task_command(
            R"(C:\Program Files\Belvoran\belvoran-companion.exe)",
            R"(C:\Users\Ann Lee\AppData\Roaming\Belvoran Companion\belvoran.config.json)"),
        R"("C:\Program Files\Belvoran\belvoran-companion.exe" --headless-server )"
        R"(--config-path "C:\Users\Ann Lee\AppData\Roaming\Belvoran Companion\belvoran.config.json")");
}

// The create list has twelve entries, and the whole command is a single element right after /TR.
// /F comes last in both lists, and delete names the same task without any command.
TEST(BootTaskArguments, CreateAndDeleteListsAreExact) {
    const std::string command = R"("C:\a b.exe" --headless-server --config-path "C:\c.json")";
    EXPECT_EQ(
        boot_task_create_args(command),
        (std::vector<std::string>{"/Create", "/TN", "Belvoran Companion Server", "/SC", "ONSTART",
                                  "/RU", "SYSTEM", "/RL", "HIGHEST", "/TR", command, "/F"}));
    EXPECT_EQ(boot_task_delete_args(),
              (std::vector<std::string>{"/Delete", "/TN", "Belvoran Companion Server", "/F"}));
}

TEST(SystemdQuote, EscapesQuotesBackslashesSpecifiersAndVariables) {
    struct Case {
        const char* word;
        const char* quoted;
    };
    // Double quotes and backslashes get a backslash, '%' becomes "%%" and '$' becomes "$$". Single
    // quotes, newlines and control bytes pass through unchanged inside the quotes, so "/opt/100%h"
    // gives "/opt/100%%h" in quotes.
    const Case cases[] = {
        {"/usr/bin/belvoran-companion", R"("/usr/bin/belvoran-companion")"},
        {"/opt/Belvoran Companion/bin", R"("/opt/Belvoran Companion/bin")"},
        {R"(/opt/a"b)", R"("/opt/a\"b")"},
        {R"(/opt/a\b)", R"("/opt/a\\b")"},
        {"/opt/100%h", R"("/opt/100%%h")"},
        {"/opt/$HOME/${X}", R"("/opt/$$HOME/$${X}")"},
        {"/opt/a'b", R"("/opt/a'b")"},
        {"/opt/a\nb\x01", R"("/opt/a\nb\x01")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(systemd_quote(c.word), c.quoted) << c.word;
}

TEST(BootServiceUnit, StartsTheHeadlessServerAtBootAsTheConfigurationOwner) {
    // The fourth argument becomes the User line, and ExecStart quotes both the program and the
    // configuration path. ReadWritePaths quotes the folder with its inner double quotes escaped,
    // and a blank line closes each section.
    EXPECT_EQ(boot_service_unit("/opt/Bel voran/belvoran-companion",
                                R"(/home/ann/.config/Belvoran "Companion"/belvoran.config.json)",
                                R"(/home/ann/.config/Belvoran "Companion")", "ann"),
              "[Unit]\n"
              "Description=Belvoran Companion server (before sign-in)\n"
              "Wants=network-online.target\n"
              "After=network-online.target\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "User=ann\n"
              R"(ExecStart="/opt/Bel voran/belvoran-companion" --headless-server --config-path )"
              R"("/home/ann/.config/Belvoran \"Companion\"/belvoran.config.json")"
              "\n"
              "Restart=on-failure\n"
              "RestartSec=5\n"
              "NoNewPrivileges=yes\n"
              "PrivateTmp=yes\n"
              "ProtectSystem=strict\n"
              R"(ReadWritePaths="/home/ann/.config/Belvoran \"Companion\"")"
              "\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
}

TEST(BootServiceUnit, DollarIsDoubledOnlyInTheArgumentsOfTheCommandLine) {
    // systemd expands variables in arguments only: the program path and the path list keep '$'.
    std::string unit = boot_service_unit("/opt/$x/b%c", "/d/$y/c.json", "/d/$y", "ann");
    // '%' in the program path is still doubled to "%%", so specifier escaping covers the whole
    // command line, while '$' doubling only starts at the first argument: "/d/$y/c.json" becomes
    // "/d/$$y/c.json".
    EXPECT_NE(
        unit.find(R"(ExecStart="/opt/$x/b%%c" --headless-server --config-path "/d/$$y/c.json")"),
        std::string::npos);
    EXPECT_NE(unit.find("ReadWritePaths=\"/d/$y\"\n"), std::string::npos);
}

}  // namespace
}  // namespace bc
