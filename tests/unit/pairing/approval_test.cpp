/*
 * Tests desktop pairing confirmation. A hook-driven prompt is limited to one per ten seconds
 * across all clients, the prompt wording is fixed, and approving or denying changes the shared
 * config and its saved copy. RateLimit injects a hand-moved clock and a hook that records each
 * peer. Confirm injects a prompt answer and a saver that record their arguments. Captured log
 * events are checked for level, target, message and fields.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "pairing/approval.hpp"

namespace bc {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

SharedConfigHandle make_config() {
    AppConfig c;
    c.device_name = "desk";
    c.api_token = "t";
    return std::make_shared<SharedConfig>(c);
}

// Moves the value out while holding the lock and throws inside it; the closing assertion confirms
// the config then reports poisoned. A failed ASSERT here leaves only this helper.
void poison(SharedConfig& config) {
    auto guard = config.lock();
    ASSERT_TRUE(guard);
    try {
        auto held = std::move(*guard);
        throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(config.poisoned());
}

struct RateLimit : testing::Test {
    // Tests advance now by hand, and the state reads it through the lambda below.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 5h;
    std::vector<std::string> prompted;
    SharedConfigHandle config = make_config();
    ApprovalState state{
        ApprovalHook([this](const boost::asio::ip::address& ip, const SharedConfigHandle& c) {
            // The hook must receive the same config handle the caller passed.
            EXPECT_EQ(c, config);
            prompted.push_back(ip.to_string());
        }),
        [this] { return now; }};
};

TEST_F(RateLimit, OnePromptPerTenSecondsWhateverTheClient) {
    log::Capture capture;
    // Every call with a hook installed returns false, whether or not a prompt was shown.
    EXPECT_FALSE(request_desktop_approval(state, make_address("192.168.1.5"), config));
    EXPECT_EQ(state.last_prompt(), now);
    now += 3s;
    EXPECT_FALSE(request_desktop_approval(state, make_address("192.168.1.5"), config));
    now += 6999ms;  // 9.999 s after the prompt: truncated to 9 whole seconds
    // The limit is shared by all clients: a different address inside the window still gets no
    // prompt.
    EXPECT_FALSE(request_desktop_approval(state, make_address("10.0.0.7"), config));
    EXPECT_EQ(prompted, (std::vector<std::string>{"192.168.1.5"}));
    // 3 s + 6.999 s + 1 ms = 10 s after the first prompt, enough for a new one; last_prompt moves
    // to it.
    now += 1ms;  // 10 s
    EXPECT_FALSE(request_desktop_approval(state, make_address("10.0.0.7"), config));
    EXPECT_EQ(prompted, (std::vector<std::string>{"192.168.1.5", "10.0.0.7"}));
    EXPECT_EQ(state.last_prompt(), now);

    auto events = capture.events();
    // Only the two prompts shown are logged; suppressed requests leave no trace.
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e.level, log::Level::info);
        EXPECT_EQ(e.target, "belvoran_companion::pairing");
        EXPECT_EQ(e.message, "Belvoran showing a pairing confirmation prompt on the desktop");
    }
    EXPECT_EQ(*events[0].field("peer"), "192.168.1.5");
    EXPECT_EQ(*events[1].field("peer"), "10.0.0.7");
}

TEST(NoHook, RefusesWithoutPromptOrTrace) {
    log::Capture capture;
    ApprovalState state;
    EXPECT_FALSE(state.has_hook());
    // Without a hook the call returns true, and nothing is prompted or logged.
    EXPECT_TRUE(request_desktop_approval(state, make_address("10.0.0.7"), make_config()));
    EXPECT_FALSE(state.last_prompt());
    EXPECT_TRUE(capture.events().empty());
}

TEST(PromptText, ExactWording) {
    EXPECT_EQ(pairing_prompt_text(make_address("192.168.1.23")),
              "A device at 192.168.1.23 wants to pair with this computer and enable remote mouse, "
              "keyboard, and power control.\n\nOnly approve this if you just started pairing from "
              "the Belvoran app on your own phone.\n\nAllow it?");
    EXPECT_EQ(kPairingPromptCaption, "Belvoran Pairing Request");
}

struct Confirm : testing::Test {
    SharedConfigHandle config = make_config();
    log::Capture capture;
    std::vector<std::pair<std::string, std::string>> asked;
    std::vector<AppConfig> saved;
    // Left default-constructed, which the approval test shows is taken as a successful save.
    Result<void> save_result;

    DesktopPrompt answer(bool yes) {
        return [this, yes](const std::string& caption, const std::string& text) {
            asked.emplace_back(caption, text);
            return yes;
        };
    }
    ApprovedConfigSaver saver() {
        return [this](const AppConfig& c) {
            saved.push_back(c);
            return save_result;
        };
    }
    // Reads the live config at call time, so tests see in-memory changes.
    AppConfig live() { return *config_snapshot(*config); }
};

TEST_F(Confirm, DenialChangesNothing) {
    confirm_pairing_on_desktop(make_address("10.0.0.7"), config, answer(false), saver());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "Belvoran Pairing Request");
    EXPECT_EQ(asked[0].second, pairing_prompt_text(make_address("10.0.0.7")));
    EXPECT_TRUE(saved.empty());
    EXPECT_FALSE(live().allow_input_commands);
    EXPECT_FALSE(live().allow_power_commands);
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "belvoran_companion::tray");
    EXPECT_EQ(events[0].message, "Belvoran pairing request denied on the desktop");
    EXPECT_EQ(*events[0].field("peer"), "10.0.0.7");
}

TEST_F(Confirm, ApprovalSetsBothFlagsAndSavesTheRecord) {
    confirm_pairing_on_desktop(make_address("fe80::1"), config, answer(true), saver());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved[0].allow_input_commands);
    EXPECT_TRUE(saved[0].allow_power_commands);
    // The saved record equals the in-memory config, so both flags were set before saving.
    EXPECT_EQ(saved[0], live());
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::info);
    EXPECT_EQ(events[0].target, "belvoran_companion::tray");
    EXPECT_EQ(events[0].message,
              "Belvoran pairing approved on the desktop; input and power control enabled");
    EXPECT_EQ(*events[0].field("peer"), "fe80::1");
}

TEST_F(Confirm, SaveFailureKeepsFlagsInMemoryAndLogsTheError) {
    // This text reappears as the error field of the logged failure.
    save_result = fail("disk full (os error 28)");
    confirm_pairing_on_desktop(make_address("10.0.0.7"), config, answer(true), saver());
    // The flags stay enabled in memory even though saving failed.
    EXPECT_TRUE(live().allow_input_commands);
    EXPECT_TRUE(live().allow_power_commands);
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::error);
    EXPECT_EQ(events[0].target, "belvoran_companion::tray");
    EXPECT_EQ(events[0].message, "failed to persist approved pairing settings");
    EXPECT_EQ(*events[0].field("error"), "disk full (os error 28)");
}

TEST_F(Confirm, ThrowingSaverIsAFailureNotAPoisonedLock) {
    // An exception from the saver becomes the same logged save failure and leaves the config
    // unpoisoned.
    confirm_pairing_on_desktop(
        make_address("10.0.0.7"), config, answer(true),
        [](const AppConfig&) -> Result<void> { throw std::runtime_error("writer exploded"); });
    EXPECT_FALSE(config->poisoned());
    EXPECT_TRUE(capture.contains(log::Level::error, "failed to persist approved pairing settings"));
}

TEST_F(Confirm, PoisonedLockLogsAndChangesNothing) {
    poison(*config);
    confirm_pairing_on_desktop(make_address("10.0.0.7"), config, answer(true), saver());
    // With the config poisoned, nothing is saved, and the error field carries the access failure.
    EXPECT_TRUE(saved.empty());
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "failed to persist approved pairing settings");
    EXPECT_EQ(*events[0].field("error"), "failed to access config");
}

}  // namespace
}  // namespace bc
