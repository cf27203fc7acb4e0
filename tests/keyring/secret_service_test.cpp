// The pairing token in a real Secret Service. Run by scripts/run-keyring-lane.sh inside a
// private D-Bus session with an unlocked gnome-keyring-daemon; the LockedKeyring tests run in a
// second session whose keyring stays locked.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "common/log.hpp"
#include "config/app_config.hpp"
#include "config/token.hpp"
#include "credential_store/credential_store.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("bc-keyring-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class SecretService : public testing::Test {
  protected:
    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(bus && *bus) << "run this lane through scripts/run-keyring-lane.sh";
        ASSERT_TRUE(credential_backend().open()) << "the Secret Service must be usable here";
        delete_stored_token();
    }
    void TearDown() override { delete_stored_token(); }
};

TEST_F(SecretService, StoresReadsReplacesAndDeletesTheToken) {
    log::Capture logs;
    EXPECT_EQ(read_stored_token(), std::nullopt);
    ASSERT_TRUE(store_token("first-token"));
    EXPECT_EQ(read_stored_token(), "first-token");
    ASSERT_TRUE(store_token("second-token"));
    EXPECT_EQ(read_stored_token(), "second-token");
    delete_stored_token();
    EXPECT_EQ(read_stored_token(), std::nullopt);
    delete_stored_token();  // nothing left: silent
    EXPECT_TRUE(logs.events().empty());
}

TEST_F(SecretService, BlankSecretCountsAsNoToken) {
    ASSERT_TRUE(store_token("  \n"));
    EXPECT_EQ(read_stored_token(), std::nullopt);
}

TEST_F(SecretService, LoadKeepsTheTokenInTheKeyringAndOutOfTheFile) {
    TempDir dir;
    auto path = dir.path() / "Belvoran Companion" / "belvoran.config.json";
    log::Capture logs;
    auto config = load_config(path);
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_EQ(config->token_storage, TokenStorage::keyring);
    EXPECT_EQ(config->api_token.size(), 36u);
    EXPECT_EQ(read_stored_token(), config->api_token);
    auto file = read_bytes(path);
    EXPECT_THAT(file,
                testing::HasSubstr("  \"api_token\": \"\",\n  \"token_storage\": \"keyring\",\n"));
    EXPECT_THAT(file, testing::Not(testing::HasSubstr(config->api_token)));
    EXPECT_TRUE(logs.events().empty());

    // The next start finds the same token in the store.
    auto again = load_config(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->api_token, config->api_token);

    // Rotation replaces the stored token; reset deletes it and stores a new one.
    auto rotated = rotate_pairing_token(*again);
    ASSERT_TRUE(rotated);
    EXPECT_EQ(read_stored_token(), *rotated);
    ASSERT_TRUE(reset_companion(*again));
    EXPECT_NE(again->api_token, *rotated);
    EXPECT_EQ(read_stored_token(), again->api_token);
}

// Each case runs in a fresh process: GLib keeps the session bus connection of the process.
class NoSecretService : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// In the child: the store must report itself unavailable (never prompt, never hang) and a load
// must fall back to the file. A hang is ended by the alarm and fails the test.
[[noreturn]] void expect_unavailable_and_exit() {
    ::alarm(30);
    TempDir dir;
    auto opened = credential_backend().open();
    if (opened)
        std::_Exit(10);
    if (opened.error().kind != ErrorKind::unavailable)
        std::_Exit(11);
    if (store_token("token"))
        std::_Exit(12);
    if (read_stored_token())
        std::_Exit(13);
    auto config = load_config(dir.path() / "belvoran.config.json");
    if (!config || config->token_storage != TokenStorage::file)
        std::_Exit(14);
    std::_Exit(0);
}

TEST_F(NoSecretService, AnAddressThatLeadsNowhereIsUnavailable) {
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
            expect_unavailable_and_exit();
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(NoSecretService, NoSessionBusIsUnavailableWithoutLaunchingOne) {
    EXPECT_EXIT(
        {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            unsetenv("XDG_RUNTIME_DIR");
            setenv("DISPLAY", ":99", 1);  // would invite GLib to autolaunch a bus
            auto opened = credential_backend().open();
            if (opened ||
                opened.error().text.find("DBUS_SESSION_BUS_ADDRESS") == std::string::npos) {
                std::_Exit(20);
            }
            expect_unavailable_and_exit();
        },
        testing::ExitedWithCode(0), "");
}

// Run only in a session whose default keyring exists but is locked (see the lane script).
TEST(LockedKeyring, CountsAsUnavailableWithoutPrompting) {
    const char* locked = std::getenv("BC_KEYRING_LOCKED");
    if (!locked || std::string(locked) != "1") {
        GTEST_SKIP() << "needs the locked-keyring session of scripts/run-keyring-lane.sh";
    }
    ::alarm(30);
    auto opened = credential_backend().open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, "the default keyring is locked");
    TempDir dir;
    log::Capture logs;
    auto config = load_config(dir.path() / "belvoran.config.json");
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_EQ(config->token_storage, TokenStorage::file);
    EXPECT_TRUE(logs.contains(
        log::Level::warn,
        "OS credential store unavailable; keeping the pairing token in the config file"));
    ::alarm(0);
}

}  // namespace
}  // namespace bc
