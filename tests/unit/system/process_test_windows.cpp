/*
 * Tests build_command_line, which joins a UTF-8 program and its arguments into one wide Windows
 * command line, and tests how run_command reports failures on Windows. The first test pins the
 * exact quoting. The second feeds the line to CommandLineToArgvW and requires every argument back
 * unchanged, non-ASCII text included. The last tests start cmd with chosen exit codes, and a
 * program that does not exist.
 */
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <gtest/gtest.h>

#include "common/wide_windows.hpp"
#include "system/command_line_windows.hpp"
#include "system/process.hpp"

namespace bc {
namespace {

TEST(BuildCommandLine, QuotesOnlyWhereNeeded) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::wstring line;
    };
    // An argument is quoted only when it is empty or holds a space or a quote. Backslashes are
    // doubled only in front of a quote. A trailing backslash stays single in an unquoted argument,
    // but is doubled inside quotes so the closing quote survives. In the last case, two
    // backslashes before a quote become four, plus one more to escape the quote.
    const Case cases[] = {
        {"shutdown", {"/r", "/t", "0"}, L"shutdown /r /t 0"},
        {"rundll32.exe",
         {"powrprof.dll,SetSuspendState", "0,1,0"},
         L"rundll32.exe powrprof.dll,SetSuspendState 0,1,0"},
        {"C:\\Program Files\\x.exe", {"a"}, L"\"C:\\Program Files\\x.exe\" a"},
        {"p", {""}, L"p \"\""},
        {"p", {"a b"}, L"p \"a b\""},
        {"p", {"a\"b"}, L"p \"a\\\"b\""},
        {"p", {"C:\\dir\\"}, L"p C:\\dir\\"},
        {"p", {"C:\\my dir\\"}, L"p \"C:\\my dir\\\\\""},
        {"p", {"a\\\\\"b c"}, L"p \"a\\\\\\\\\\\"b c\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build_command_line(c.program, c.args), c.line) << c.program;
    }
}

TEST(BuildCommandLine, RoundTripsThroughTheSystemParser) {
    const std::vector<std::string> args = {"plain",    "",       "two words", "q\"uote", "tail\\",
                                           "sp ace\\", "\\\\\"", "tab\there", "é€"};
    std::wstring line = build_command_line("prog", args);
    int argc = 0;
    // CommandLineToArgvW returns argv[0] as the program and allocates the array as one block,
    // which is freed with LocalFree.
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, static_cast<int>(args.size()) + 1);
    EXPECT_EQ(from_wide(argv[0]), "prog");
    for (size_t i = 0; i < args.size(); ++i)
        EXPECT_EQ(from_wide(argv[i + 1]), args[i]) << i;
    LocalFree(argv);
}

TEST(RunCommandWindows, ExitCodes) {
    EXPECT_TRUE(run_command("cmd", {"/c", "exit 0"}).has_value());

    // "exit" and "3" are passed as separate arguments; they end up space-separated on cmd's
    // command line.
    auto r = run_command("cmd", {"/c", "exit", "3"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "cmd exited with status exit code: 3");

    r = run_command("cmd.exe", {"/c", "exit", "1190"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "cmd.exe exited with status exit code: 1190");

    // STATUS_CONTROL_C_EXIT: the high bit is set, so the code is written in hexadecimal.
    r = run_command("cmd", {"/c", "exit", "-1073741510"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "cmd exited with status exit code: 0xc000013a");
}

TEST(RunCommandWindows, MissingProgramGivesOsErrorText) {
    auto r = run_command("belvoran-no-such-program-7f3a", {"x"});
    ASSERT_FALSE(r);
    // The message part comes from the system, so the test compares against os_error_text(2) and
    // checks only the suffix literally.
    EXPECT_EQ(r.error().text, os_error_text(2));
    EXPECT_TRUE(r.error().text.ends_with(" (os error 2)")) << r.error().text;
}

}  // namespace
}  // namespace bc
