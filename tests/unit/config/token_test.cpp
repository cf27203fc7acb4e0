// Pairing token generation, reconciliation with the credential store, rotation and reset.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/log.hpp"
#include "config/token.hpp"
#include "support.hpp"

namespace bc {
namespace {

using test::FakeStore;
using test::ScopedEnv;

// Store-level warnings come from the backend target, reconciliation warnings from the config
// target. expect_single_event checks the exact target.
constexpr std::string_view kStoreTarget = "belvoran_companion::credential_store::backend";
constexpr std::string_view kConfigTarget = "belvoran_companion::config";

// A lowercase version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b. The
// regex is built once and shared across calls.
bool is_v4_token(const std::string& t) {
    static const std::regex re(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(t, re);
}

Result<void> failing_random(std::span<std::byte>) {
    return fail("Resource temporarily unavailable (os error 11)", ErrorKind::io);
}
Result<void> zero_random(std::span<std::byte> out) {
    for (auto& b : out)
        b = std::byte{0};
    return {};
}
Result<void> ones_random(std::span<std::byte> out) {
    for (auto& b : out)
        b = std::byte{0xFF};
    return {};
}

class RandomSourceOverride {
  public:
    explicit RandomSourceOverride(RandomSource s) { set_random_source(s); }
    // Passing nullptr on destruction puts back the default random source.
    ~RandomSourceOverride() { set_random_source(nullptr); }
};

// One event, checked in full.
void expect_single_event(const log::Capture& logs, std::string_view target,
                         std::string_view message, std::string_view error) {
    auto events = logs.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::warn);
    EXPECT_EQ(events[0].target, target);
    EXPECT_EQ(events[0].message, message);
    // A fatal check before the dereference. A missing field then ends the helper instead of
    // dereferencing null.
    ASSERT_NE(events[0].field("error"), nullptr);
    EXPECT_EQ(*events[0].field("error"), error);
    // Exactly one field means nothing else, such as a token, was attached to the warning.
    EXPECT_EQ(events[0].fields.size(), 1u);
}

TEST(PairingToken, IsAVersion4UuidInLowerCase) {
    std::set<std::string> seen;
    // 32 calls must give 32 well-formed, pairwise different tokens.
    for (int i = 0; i < 32; ++i) {
        auto token = new_pairing_token();
        ASSERT_TRUE(token) << token.error().text;
        EXPECT_TRUE(is_v4_token(*token)) << *token;
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 32u);
}

// All-zero bytes get version nibble 4 and variant bits 10, giving 4000 and 8000. All-ones bytes
// keep their other bits: 0xFF in the variant byte becomes 0xBF (1011 1111), giving bfff.
TEST(PairingToken, VersionAndVariantBitsAreForced) {
    {
        RandomSourceOverride r(zero_random);
        EXPECT_EQ(new_pairing_token().value(), "00000000-0000-4000-8000-000000000000");
    }
    RandomSourceOverride r(ones_random);
    EXPECT_EQ(new_pairing_token().value(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

// A random-source failure must surface as an error. ensure_pairing_token leaves the token empty.
// rotate_pairing_token keeps the old token and never reaches the store.
TEST(PairingToken, ARandomSourceFailureIsAnErrorNeverAWeakToken) {
    FakeStore store;
    RandomSourceOverride r(failing_random);
    auto token = new_pairing_token();
    ASSERT_FALSE(token);
    EXPECT_THAT(token.error().text, testing::HasSubstr("random source"));

    AppConfig config;
    EXPECT_FALSE(ensure_pairing_token(config));
    EXPECT_EQ(config.api_token, "");

    config.api_token = "kept";
    config.token_storage = TokenStorage::keyring;
    EXPECT_FALSE(rotate_pairing_token(config));
    EXPECT_EQ(config.api_token, "kept");
    EXPECT_EQ(store.backend.writes, 0);

    // An existing token needs no randomness.
    AppConfig existing;
    existing.api_token = "file-token";
    EXPECT_TRUE(ensure_pairing_token(existing));
    EXPECT_EQ(existing.api_token, "file-token");
}

// The config file does not exist; if no token can be made, load_config must fail before creating
// it.
TEST(PairingToken, LoadFailsWithoutWritingWhenNoTokenCanBeMade) {
    FakeStore store;
    test::TempDir dir;
    RandomSourceOverride r(failing_random);
    auto path = dir.path() / "belvoran.config.json";
    auto config = load_config(path);
    ASSERT_FALSE(config);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// No entry and a whitespace-only secret both give nullopt without a log. A non-blank secret is
// returned untrimmed. Read and open failures each give exactly one warning. The blocks share one
// store, so each error field stays set for later blocks.
TEST(ReadStoredToken, AbsencesAndFailures) {
    FakeStore store;
    {
        log::Capture logs;
        EXPECT_EQ(read_stored_token(), std::nullopt);  // no entry: silent
        EXPECT_TRUE(logs.events().empty());
    }
    {
        log::Capture logs;
        store.backend.secret = " \t\r\n ";
        EXPECT_EQ(read_stored_token(), std::nullopt);  // blank: silent
        EXPECT_TRUE(logs.events().empty());
    }
    {
        // No capture here: only the returned value is checked.
        store.backend.secret = " tok \n";
        EXPECT_EQ(read_stored_token(), " tok \n");  // taken as read
    }
    {
        log::Capture logs;
        store.backend.read_error = "decode failed";
        EXPECT_EQ(read_stored_token(), std::nullopt);
        expect_single_event(logs, kStoreTarget,
                            "failed to read the pairing token from the OS credential store",
                            "decode failed");
    }
    {
        log::Capture logs;
        // read_error is still set, yet the open message is logged, so open is tried and checked
        // before read.
        store.backend.open_error = "no service";
        EXPECT_EQ(read_stored_token(), std::nullopt);
        expect_single_event(logs, kStoreTarget, "could not open the OS credential store",
                            "no service");
    }
}

TEST(DeleteStoredToken, LogsOnlyRealFailures) {
    FakeStore store;
    {
        log::Capture logs;
        // A not_found from removing nothing must stay silent like a real deletion.
        delete_stored_token();  // nothing stored
        store.backend.secret = "tok";
        delete_stored_token();
        EXPECT_EQ(store.backend.secret, std::nullopt);
        EXPECT_TRUE(logs.events().empty());
    }
    {
        log::Capture logs;
        store.backend.remove_error = "access denied";
        delete_stored_token();
        expect_single_event(logs, kStoreTarget,
                            "failed to delete the pairing token from the OS credential store",
                            "access denied");
    }
    {
        log::Capture logs;
        // remove_error is still set from the previous block, but only the open failure is logged,
        // so the function stops after a failed open.
        store.backend.open_error = "no service";
        delete_stored_token();
        expect_single_event(logs, kStoreTarget,
                            "could not open the OS credential store to delete the pairing token",
                            "no service");
    }
}

// store_token hands back the backend's error text and logs nothing itself; logging is left to its
// callers. Both failed calls leave the stored "a".
TEST(StoreToken, ReturnsOpenAndWriteErrorsWithoutLogging) {
    FakeStore store;
    log::Capture logs;
    EXPECT_TRUE(store_token("a"));
    EXPECT_EQ(store.backend.secret, "a");
    store.backend.write_error = "write failed";
    EXPECT_EQ(store_token("b").error().text, "write failed");
    // write_error is still set, yet the open error is returned, so open is checked first.
    store.backend.open_error = "no service";
    EXPECT_EQ(store_token("c").error().text, "no service");
    EXPECT_EQ(store.backend.secret, "a");
    EXPECT_TRUE(logs.events().empty());
}

TEST(EnsurePairingToken, Reconciliation) {
    // stored is the secret held before the call; file_token and file_storage describe the config.
    // store_works false only breaks writes; reads still succeed. A nullopt stored_after skips the
    // store check.
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::string file_token;
        TokenStorage file_storage;
        bool store_works;
        // expectations; an empty expected token means "a new one"
        std::string token;
        TokenStorage storage;
        std::optional<std::string> stored_after;
    };
    // Traced: in the third case, nothing is stored and the write fails, so the file token stays
    // and storage turns from keyring to file with one warning. In the fourth case, the blank
    // stored "   " counts as none, so the file token "file" is written to the store. In the last
    // case, a blank file token means a fresh token is generated and stored.
    const Case cases[] = {
        {"stored wins over the file", "stored", "file", TokenStorage::file, true, "stored",
         TokenStorage::keyring, "stored"},
        {"file token moves into the store", std::nullopt, "file", TokenStorage::file, true, "file",
         TokenStorage::keyring, "file"},
        {"file token stays without a store", std::nullopt, "file", TokenStorage::keyring, false,
         "file", TokenStorage::file, std::nullopt},
        {"blank stored secret counts as none", std::string("   "), "file", TokenStorage::keyring,
         true, "file", TokenStorage::keyring, "file"},
        {"blank file token gets a new one", std::nullopt, " \t", TokenStorage::file, true, "",
         TokenStorage::keyring, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        store.backend.secret = c.stored;
        if (!c.store_works)
            store.backend.write_error = "store down";
        log::Capture logs;
        AppConfig config;
        config.api_token = c.file_token;
        config.token_storage = c.file_storage;
        ASSERT_TRUE(ensure_pairing_token(config));
        // A fresh token must also be exactly what the store now holds.
        if (c.token.empty()) {
            EXPECT_TRUE(is_v4_token(config.api_token)) << config.api_token;
            EXPECT_EQ(store.backend.secret, config.api_token);
        } else {
            EXPECT_EQ(config.api_token, c.token);
            if (c.stored_after) {
                EXPECT_EQ(store.backend.secret, c.stored_after);
            }
        }
        EXPECT_EQ(config.token_storage, c.storage);
        if (c.store_works) {
            EXPECT_TRUE(logs.events().empty());
        } else {
            expect_single_event(
                logs, kConfigTarget,
                "OS credential store unavailable; keeping the pairing token in the config file",
                "store down");
        }
    }
}

// The store works at first: the new token is stored and storage stays keyring. After open_error is
// set, a new token is still made and kept in the config with file storage. The store keeps its
// previous secret.
TEST(RotatePairingToken, StoresTheNewTokenOrFallsBackToTheFile) {
    FakeStore store;
    store.backend.secret = "old";
    AppConfig config;
    config.api_token = "old";
    config.token_storage = TokenStorage::keyring;
    {
        log::Capture logs;
        auto token = rotate_pairing_token(config);
        ASSERT_TRUE(token);
        EXPECT_TRUE(is_v4_token(*token));
        EXPECT_EQ(config.api_token, *token);
        EXPECT_EQ(config.token_storage, TokenStorage::keyring);
        EXPECT_EQ(store.backend.secret, *token);
        EXPECT_TRUE(logs.events().empty());
    }
    {
        auto before = store.backend.secret;
        store.backend.open_error = "no service";
        log::Capture logs;
        auto token = rotate_pairing_token(config);
        ASSERT_TRUE(token);
        EXPECT_NE(*token, before);
        EXPECT_EQ(config.api_token, *token);
        EXPECT_EQ(config.token_storage, TokenStorage::file);
        EXPECT_EQ(store.backend.secret, before);  // the store keeps what it held
        expect_single_event(
            logs, kConfigTarget,
            "OS credential store unavailable; rotated token will be kept in the config file",
            "no service");
        // The new token must not appear in the logged error text.
        EXPECT_EQ(logs.events()[0].field("error")->find(*token), std::string::npos);
    }
}

TEST(ResetCompanion, DeletesTheCredentialRestoresDefaultsAndMakesANewToken) {
    // COMPUTERNAME is held fixed for both reset_companion and the later default_config call, so
    // both see the same environment.
    ScopedEnv computer("COMPUTERNAME", "DESK-01");
    FakeStore store;
    store.backend.secret = "old";
    AppConfig config;
    config.api_token = "old";
    config.token_storage = TokenStorage::keyring;
    config.bind_address = "10.0.0.1:9000";
    config.device_name = "Den";
    config.allow_input_commands = config.allow_power_commands = true;
    config.allow_remote_connections = config.allow_discovery = true;
    config.launch_on_startup = false;
    log::Capture logs;
    ASSERT_TRUE(reset_companion(config));
    // Exactly one removal: the old credential is deleted once before the new token is stored.
    EXPECT_EQ(store.backend.removes, 1);
    AppConfig expected = default_config();
    expected.api_token = config.api_token;
    expected.token_storage = TokenStorage::keyring;
    // Every field except the token and its storage must match a fresh default_config, including
    // the ones set to non-defaults above.
    EXPECT_EQ(config, expected);
    EXPECT_TRUE(is_v4_token(config.api_token));
    EXPECT_EQ(store.backend.secret, config.api_token);
    EXPECT_TRUE(logs.events().empty());
}

// Without a stored credential, reset stays silent and keeps keyring storage. With an unusable
// store, the three warnings come in order: the delete's open failure, the read's open failure,
// then the fallback to the file.
TEST(ResetCompanion, AMissingCredentialIsSilentAndAnUnusableStoreFallsBackToTheFile) {
    FakeStore store;
    {
        log::Capture logs;
        AppConfig config;
        ASSERT_TRUE(reset_companion(config));
        EXPECT_EQ(config.token_storage, TokenStorage::keyring);
        EXPECT_TRUE(logs.events().empty());
    }
    store.backend.open_error = "no service";
    log::Capture logs;
    AppConfig config;
    ASSERT_TRUE(reset_companion(config));
    EXPECT_EQ(config.token_storage, TokenStorage::file);
    EXPECT_TRUE(is_v4_token(config.api_token));
    auto events = logs.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].message,
              "could not open the OS credential store to delete the pairing token");
    EXPECT_EQ(events[1].message, "could not open the OS credential store");
    EXPECT_EQ(events[2].message,
              "OS credential store unavailable; keeping the pairing token in the config file");
}

}  // namespace
}  // namespace bc
