/*
 * Tests how exit_code_text formats process exit codes, and how system_runner's process-wide
 * CommandRunner can be replaced and then restored.
 */
#include <gtest/gtest.h>

#include "system/process.hpp"

namespace bc {
namespace {

TEST(ExitCodeText, DecimalBelowHighBitHexadecimalAbove) {
    struct Case {
        unsigned long code;
        const char* text;
    };
    // Codes up to 0x7fffffff are written in decimal. From 0x80000000, where the high bit is set,
    // they are written in lowercase hexadecimal with a 0x prefix.
    for (const Case& c :
         {Case{1, "exit code: 1"}, Case{3, "exit code: 3"}, Case{1190, "exit code: 1190"},
          Case{0x7fffffff, "exit code: 2147483647"}, Case{0x80000000, "exit code: 0x80000000"},
          Case{0xc000013a, "exit code: 0xc000013a"}, Case{0xffffffff, "exit code: 0xffffffff"}}) {
        EXPECT_EQ(exit_code_text(c.code), c.text) << c.code;
    }
}

// Always fails with "fake", so seeing that text proves the replacement handled the call.
class NamedRunner : public CommandRunner {
  public:
    Result<void> run(const std::string&, const std::vector<std::string>&) override {
        return fail("fake");
    }
};

TEST(SystemRunner, ReplacementIsUsedAndRestored) {
    CommandRunner& real = system_runner();
    NamedRunner fake;
    // set_system_runner returns the previous replacement, which is nullptr when none was set.
    // Passing nullptr restores the built-in runner; the test confirms this by comparing its
    // address with the one taken at the start.
    EXPECT_EQ(set_system_runner(&fake), nullptr);
    EXPECT_EQ(&system_runner(), &fake);
    EXPECT_EQ(system_runner().run("anything", {}).error().text, "fake");
    EXPECT_EQ(set_system_runner(nullptr), &fake);
    EXPECT_EQ(&system_runner(), &real);
}

}  // namespace
}  // namespace bc
