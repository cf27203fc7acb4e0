/*
 * Checks the Windows Run value code against the current user's registry: writing a quoted REG_SZ,
 * deleting it, and reporting open errors. The real Run key is touched only when ntdll exports
 * wine_get_version. read_value reads a value back through the raw registry API to check its type,
 * byte size and text.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/wide_windows.hpp"
#include "system/autostart.hpp"
#include "system/autostart_windows.hpp"
#include "system/current_exe.hpp"
#include "system/process.hpp"

namespace bc {
namespace {

struct RegValue {
    DWORD type = 0;
    DWORD size = 0;
    std::wstring text;
};

// Returns nullopt if the key cannot be opened or either query fails.
std::optional<RegValue> read_value(const std::wstring& subkey, const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != 0) {
        return std::nullopt;
    }
    RegValue v;
    // The first query passes no buffer; it only learns the type and the size in bytes, including
    // the stored terminator.
    LSTATUS r = RegQueryValueExW(key, name.c_str(), nullptr, &v.type, nullptr, &v.size);
    if (r == ERROR_SUCCESS) {
        // One extra wchar_t guarantees a terminator. Assigning from c_str drops everything from
        // the first NUL on, so text excludes the terminator.
        std::wstring buf(v.size / sizeof(wchar_t) + 1, L'\0');
        DWORD size = v.size;
        r = RegQueryValueExW(key, name.c_str(), nullptr, nullptr,
                             reinterpret_cast<BYTE*>(buf.data()), &size);
        v.text.assign(buf.c_str());
    }
    RegCloseKey(key);
    if (r != ERROR_SUCCESS)
        return std::nullopt;
    return v;
}

// A key of the tests' own, so the real Run key of the machine is left alone.
const std::wstring kTestKey = L"Software\\Belvoran Companion Tests\\Run";
const std::wstring kTestValue = L"Belvoran Companion";

TEST(RunValueWindows, WritesAQuotedRegSzWithTheNulCountedAndDeletesTolerantly) {
    const std::wstring data = L"\"C:\\Program Files\\Belvoran\\belvoran-companion.exe\"";
    // Writing twice shows that rewriting an existing value succeeds.
    ASSERT_TRUE(sync_run_value(true, kTestKey, kTestValue, data));
    ASSERT_TRUE(sync_run_value(true, kTestKey, kTestValue, data));
    auto v = read_value(kTestKey, kTestValue);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, static_cast<DWORD>(REG_SZ));
    // The byte size counts the terminating NUL: data.size() + 1 wide characters.
    EXPECT_EQ(v->size, (data.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(v->text, data);

    // Deleting works, and deleting an absent value also counts as success.
    ASSERT_TRUE(sync_run_value(false, kTestKey, kTestValue, data));
    EXPECT_FALSE(read_value(kTestKey, kTestValue));
    EXPECT_TRUE(sync_run_value(false, kTestKey, kTestValue, data)) << "absent value: success";
    // Removes the whole test tree so the next run starts clean.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Belvoran Companion Tests");
}

TEST(RunValueWindows, AKeyThatCannotBeOpenedGivesTheOpenErrorWithItsNumber) {
    // A subkey name longer than the registry allows (255 characters) cannot be created.
    std::wstring too_long = L"Software\\" + std::wstring(300, L'x');
    auto r = sync_run_value(true, too_long, kTestValue, L"\"x\"");
    ASSERT_FALSE(r);
    // rfind at position 0 matches only at the start, so this is a starts-with check.
    EXPECT_EQ(r.error().text.rfind("failed to open the Belvoran startup registry key: error ", 0),
              0u)
        << r.error().text;
    // The text after the last space must be the numeric error code.
    std::string number = r.error().text.substr(r.error().text.rfind(' ') + 1);
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
}

bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Only a runtime whose ntdll exports wine_get_version passes this check.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The real Run value, read back with the reg tool. Only under Wine, whose registry belongs to
// the test prefix: on a real machine this would change the user's own start-up setting.
TEST(SyncRunKeyWindows, TheRunValueHoldsThisProgramQuoted) {
    if (!running_under_wine())
        GTEST_SKIP() << "changes the real Run key; runs under Wine only";
    // kRunKeyPath is widened for the registry calls.
    const std::wstring run_key(to_wide(kRunKeyPath));
    ASSERT_TRUE(sync_run_key(true));
    ASSERT_TRUE(sync_run_key(true));
    auto v = read_value(run_key, L"Belvoran Companion");
    ASSERT_TRUE(v);
    // Expected data: the running program's own path in double quotes.
    const std::wstring expected = L"\"" + current_exe_path().value().native() + L"\"";
    EXPECT_EQ(v->text, expected);
    EXPECT_EQ(v->type, static_cast<DWORD>(REG_SZ));
    // The reg tool must find the value here; after deletion the same query is expected to fail.
    EXPECT_TRUE(run_command("reg", {"query", std::string("HKCU\\") + std::string(kRunKeyPath), "/v",
                                    "Belvoran Companion"}));

    ASSERT_TRUE(sync_run_key(false));
    // Disabling twice shows that removing an absent value succeeds.
    ASSERT_TRUE(sync_run_key(false));
    EXPECT_FALSE(read_value(run_key, L"Belvoran Companion"));
    EXPECT_FALSE(run_command("reg", {"query", std::string("HKCU\\") + std::string(kRunKeyPath),
                                     "/v", "Belvoran Companion"}))
        << "reg query exits 1 for an absent value";
}

}  // namespace
}  // namespace bc
