// load_config / save_config / prepare_install_config against a temporary folder and a fake
// credential store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "common/log.hpp"
#include "config/app_config.hpp"
#include "support.hpp"

namespace bc {
namespace {

namespace fs = std::filesystem;
using test::FakeStore;
using test::read_bytes;
using test::ScopedEnv;
using test::TempDir;
using test::write_bytes;

// Matches the lowercase, hyphenated version-4 UUID layout: the version digit is 4 and the variant
// digit is 8, 9, a or b. The regex is compiled once as a function-local static.
bool is_v4_token(const std::string& t) {
    static const std::regex re(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(t, re);
}

// Sorted, so the ElementsAre checks do not depend on directory iteration order. A single entry
// proves that no temporary file was left next to the config.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Members are built in declaration order. dir_ must come before path_, which is computed from it.
// logs_ records every event logged during the test, and store_ is the fake credential store whose
// backend each test sets up.
class ConfigLoad : public testing::Test {
  protected:
    ScopedEnv computer_{"COMPUTERNAME", "DESK-01"};
    TempDir dir_;
    FakeStore store_;
    log::Capture logs_;
    fs::path path_ = dir_.path() / "Belvoran Companion" / "belvoran.config.json";

    // The canonical file of a record that matches the defaults except for the given lines.
    static std::string file_with(const std::string& token, const std::string& storage) {
        // The device name is fixed to DESK-01 because the fixture sets COMPUTERNAME. Only the
        // token and storage lines vary.
        return "{\n"
               "  \"bind_address\": \"0.0.0.0:7777\",\n"
               "  \"discovery_port\": 41234,\n"
               "  \"discovery_message\": \"belvoran:discover\",\n"
               "  \"api_token\": \"" +
               token +
               "\",\n"
               "  \"token_storage\": \"" +
               storage +
               "\",\n"
               "  \"device_name\": \"DESK-01\",\n"
               "  \"launch_on_startup\": true,\n"
               "  \"allow_input_commands\": false,\n"
               "  \"allow_power_commands\": false,\n"
               "  \"allow_remote_connections\": false,\n"
               "  \"allow_discovery\": false,\n"
               "  \"require_auth_for_info\": true\n"
               "}";
    }

    // Searches both the message and every field value for the token.
    void expect_token_never_logged(const std::string& token) {
        for (const auto& e : logs_.events()) {
            EXPECT_EQ(e.message.find(token), std::string::npos) << e.message;
            for (const auto& f : e.fields)
                EXPECT_EQ(f.value.find(token), std::string::npos);
        }
    }
};

// No file exists at first. A new v4 token goes to the store, and the file is written with an empty
// token and keyring storage. A working store logs nothing.
TEST_F(ConfigLoad, FirstStartWithAWorkingStoreCreatesFolderFileAndStoredToken) {
    auto config = load_config(path_);
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_TRUE(is_v4_token(config->api_token)) << config->api_token;
    EXPECT_EQ(config->token_storage, TokenStorage::keyring);
    EXPECT_EQ(store_.backend.secret, config->api_token);
    EXPECT_EQ(read_bytes(path_), file_with("", "keyring"));
    EXPECT_TRUE(logs_.events().empty());
}

TEST_F(ConfigLoad, FirstStartWithoutAStoreKeepsTheTokenInTheFile) {
    // Makes opening the store fail. Its text must reappear as the "error" field of the config
    // warning.
    store_.backend.open_error = "no Secret Service";
    auto config = load_config(path_);
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_TRUE(is_v4_token(config->api_token));
    EXPECT_EQ(config->token_storage, TokenStorage::file);
    EXPECT_EQ(read_bytes(path_), file_with(config->api_token, "file"));
    // The read finds no store, then the store attempt falls back to the file.
    auto events = logs_.events();
    // Exactly two warnings come in order: the backend's open failure, then the config's fallback
    // to the file. Neither may contain the generated token.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, log::Level::warn);
    EXPECT_EQ(events[0].target, "belvoran_companion::credential_store::backend");
    EXPECT_EQ(events[0].message, "could not open the OS credential store");
    EXPECT_EQ(events[1].level, log::Level::warn);
    EXPECT_EQ(events[1].target, "belvoran_companion::config");
    EXPECT_EQ(events[1].message,
              "OS credential store unavailable; keeping the pairing token in the config file");
    ASSERT_NE(events[1].field("error"), nullptr);
    EXPECT_EQ(*events[1].field("error"), "no Secret Service");
    expect_token_never_logged(config->api_token);
}

// A token found in the file is moved into the store unchanged, and the file is rewritten with an
// empty token.
TEST_F(ConfigLoad, AFileTokenMovesIntoTheStoreUnchanged) {
    fs::create_directories(path_.parent_path());
    write_bytes(path_, file_with("my-old-token", "file"));
    auto config = load_config(path_);
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_EQ(config->api_token, "my-old-token");
    EXPECT_EQ(config->token_storage, TokenStorage::keyring);
    EXPECT_EQ(store_.backend.secret, "my-old-token");
    EXPECT_EQ(read_bytes(path_), file_with("", "keyring"));
}

// A token already in the store replaces the file's token. writes == 0 shows the store is read but
// not written.
TEST_F(ConfigLoad, AStoredTokenWinsOverTheFile) {
    fs::create_directories(path_.parent_path());
    write_bytes(path_, file_with("file-token", "file"));
    store_.backend.secret = "stored-token";
    auto config = load_config(path_);
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_EQ(config->api_token, "stored-token");
    EXPECT_EQ(config->token_storage, TokenStorage::keyring);
    EXPECT_EQ(store_.backend.writes, 0);
    EXPECT_EQ(read_bytes(path_), file_with("", "keyring"));
}

TEST_F(ConfigLoad, PartialFileIsCompletedAndNormalizedOnTheRewrite) {
    fs::create_directories(path_.parent_path());
    // The blank bind_address is normalized to its default, and the unknown key is dropped when the
    // canonical file is rewritten.
    write_bytes(path_, R"({"allow_discovery": true, "bind_address": "   ", "unknown_key": [1]})");
    auto config = load_config(path_);
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_EQ(config->bind_address, "0.0.0.0:7777");
    EXPECT_TRUE(config->allow_discovery);
    auto expected = file_with("", "keyring");
    // 24 is the length of `"allow_discovery": false`, so only that member's value changes in the
    // expected text.
    expected.replace(expected.find("\"allow_discovery\": false"), 24, "\"allow_discovery\": true");
    EXPECT_EQ(read_bytes(path_), expected);
}

// Each bad text, whether it fails in parsing, in range checks or in UTF-8 decoding, makes the load
// fail, leaves the file's bytes as they were, and leaves no other file in the folder. The store is
// never written in any case.
TEST_F(ConfigLoad, BadFilesFailAndStayUntouched) {
    const std::string bad[] = {
        R"({"token_storage": "Keyring"})",
        R"({"discovery_port": 70000})",
        R"({"bind_address": "a:1", "bind_address": "b:2"})",
        "\xEF\xBB\xBF{}",
        "{\"device_name\": \"\xFF\xFE\"}",  // not UTF-8
        "{\"device_name\": \"a\"} \x80",    // not UTF-8 after the object
        "{} trailing",
    };
    fs::create_directories(path_.parent_path());
    for (const auto& text : bad) {
        write_bytes(path_, text);
        auto config = load_config(path_);
        EXPECT_FALSE(config) << text;
        EXPECT_EQ(read_bytes(path_), text);
        EXPECT_THAT(folder_entries(path_.parent_path()),
                    testing::ElementsAre("belvoran.config.json"));
    }
    EXPECT_EQ(store_.backend.writes, 0);
}

// Bytes that are not valid UTF-8 fail with ErrorKind::io, not json, and the text mentions UTF-8.
TEST_F(ConfigLoad, InvalidUtf8IsAnIoError) {
    fs::create_directories(path_.parent_path());
    write_bytes(path_, "{\"device_name\": \"\xC3\x28\"}");
    auto config = load_config(path_);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind, ErrorKind::io);
    EXPECT_THAT(config.error().text, testing::HasSubstr("UTF-8"));
}

// The load fails when the path is a folder, and nothing is created inside that folder.
TEST_F(ConfigLoad, UnreadablePathIsAnErrorAndNothingIsWritten) {
    // The metadata can be read but the "file" is a folder.
    fs::create_directories(path_);
    auto config = load_config(path_);
    ASSERT_FALSE(config);
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_TRUE(fs::is_empty(path_));
}

// The parent path is a regular file, so no folder can be made there. The load fails and leaves
// that file's content "x" as it was.
TEST_F(ConfigLoad, SaveFailureFailsTheLoad) {
    write_bytes(dir_.path() / "plain-file", "x");
    auto config = load_config(dir_.path() / "plain-file" / "belvoran.config.json");
    ASSERT_FALSE(config);
    EXPECT_EQ(read_bytes(dir_.path() / "plain-file"), "x");
}

TEST_F(ConfigLoad, SaveReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    fs::create_directories(path_.parent_path());
    // The old content is longer than the new one, so a leftover tail would show in the byte
    // comparison.
    write_bytes(path_, std::string(4096, ' ') + "{}");  // longer than the new content
    AppConfig config = default_config();
    config.api_token = "tok";
    ASSERT_TRUE(save_config(config, path_));
    // With file storage, save_config keeps the token in the file.
    EXPECT_EQ(read_bytes(path_), file_with("tok", "file"));
    EXPECT_THAT(folder_entries(path_.parent_path()), testing::ElementsAre("belvoran.config.json"));
}

// Both missing parent folders, a and b, are created.
TEST_F(ConfigLoad, SaveCreatesMissingParents) {
    auto deep = dir_.path() / "a" / "b" / "belvoran.config.json";
    ASSERT_TRUE(save_config(default_config(), deep));
    EXPECT_EQ(read_bytes(deep), file_with("", "file"));
}

// The first load writes the canonical file, and a second load reproduces the same record and the
// same bytes, so a repeated load leaves the file stable.
TEST_F(ConfigLoad, EveryLoadRewritesTheSameCanonicalFile) {
    auto first = load_config(path_);
    ASSERT_TRUE(first);
    auto bytes = read_bytes(path_);
    auto second = load_config(path_);
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(read_bytes(path_), bytes);
}

// Turns on launch at startup, remote connections and discovery, and keeps the other values such as
// input commands and the device name. Rereading the file shows these changes were saved.
TEST_F(ConfigLoad, PrepareInstallConfigOpensTheConfigurationForRemoteUse) {
    fs::create_directories(path_.parent_path());
    write_bytes(
        path_,
        R"({"launch_on_startup": false, "allow_input_commands": true, "device_name": "Den"})");
    auto config = prepare_install_config(path_);
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_TRUE(config->launch_on_startup);
    EXPECT_TRUE(config->allow_remote_connections);
    EXPECT_TRUE(config->allow_discovery);
    EXPECT_TRUE(config->allow_input_commands);
    EXPECT_EQ(config->device_name, "Den");
    auto reread = parse_config(read_bytes(path_));
    ASSERT_TRUE(reread);
    EXPECT_TRUE(reread->launch_on_startup && reread->allow_remote_connections &&
                reread->allow_discovery && reread->allow_input_commands);
}

// A load error is passed on, and the malformed file is not rewritten.
TEST_F(ConfigLoad, PrepareInstallConfigReturnsLoadErrors) {
    fs::create_directories(path_.parent_path());
    write_bytes(path_, "{");
    EXPECT_FALSE(prepare_install_config(path_));
    EXPECT_EQ(read_bytes(path_), "{");
}

}  // namespace
}  // namespace bc
