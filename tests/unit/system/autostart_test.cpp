/*
 * Checks the pure text builders for autostart: the quoted Run value, the quoting of a path for a
 * desktop entry's Exec line, and the whole entry.
 */
#include <gtest/gtest.h>

#include "system/autostart.hpp"

namespace bc {
namespace {

TEST(RunKeyValue, IsTheProgramPathInQuotesWithNoArguments) {
    EXPECT_EQ(run_key_value_data(R"(C:\Program Files\Belvoran Companion\belvoran-companion.exe)"),
              R"("C:\Program Files\Belvoran Companion\belvoran-companion.exe")");
    EXPECT_EQ(kRunKeyPath, R"(Software\Microsoft\Windows\CurrentVersion\Run)");
    EXPECT_EQ(kRunValueName, "Belvoran Companion");
}

TEST(DesktopExecQuote, EscapesEveryReservedCharacterForExecAndStringRules) {
    struct Case {
        const char* arg;
        const char* exec;
    };
    // Characters with no special meaning, such as a single quote, ';' and '&', pass through
    // unchanged, while newline and tab become backslash escapes.
    const Case cases[] = {
        {"/usr/bin/belvoran-companion", R"("/usr/bin/belvoran-companion")"},
        {"/opt/Belvoran Companion/bin", R"("/opt/Belvoran Companion/bin")"},
        // '"' -> \" by the Exec rule, then the backslash doubled by the string rule.
        {R"(/opt/a"b)", R"("/opt/a\\"b")"},
        // A literal backslash is four backslashes in the file, '$' is "\\$", '`' is "\\`".
        {R"(/opt/a\b)", R"("/opt/a\\\\b")"},
        {"/opt/$HOME", R"("/opt/\\$HOME")"},
        {"/opt/`id`", R"("/opt/\\`id\\`")"},
        // '%' would start a field code.
        {"/opt/100%u", R"("/opt/100%%u")"},
        {"/opt/a'b;c&d", R"("/opt/a'b;c&d")"},
        {"/opt/line\nbreak\tTab", R"("/opt/line\nbreak\tTab")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop_exec_quote(c.arg), c.exec) << c.arg;
}

TEST(AutostartDesktopEntry, HoldsTheKeysOfAnAutostartApplication) {
    // The keys come in this fixed order, each line ending in a newline; the quotes in the path
    // show both escaping layers.
    EXPECT_EQ(autostart_desktop_entry(R"(/home/a b/Bel "v"/belvoran-companion)"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Belvoran Companion\n"
              R"(Exec="/home/a b/Bel \\"v\\"/belvoran-companion")"
              "\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

}  // namespace
}  // namespace bc
