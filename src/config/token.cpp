/*
 * Makes pairing tokens as version-4 UUID text from 16 random bytes and keeps the config's token in
 * step with the OS credential store. A non-blank stored token wins. Otherwise the config's token,
 * or a fresh one when it is blank, is stored, and when storing fails the token stays in the config
 * file, with token_storage recording where it lives. The random source can be swapped atomically,
 * and a null source means the OS generator.
 */
#include "config/token.hpp"

#include <array>
#include <atomic>

#include "common/log.hpp"
#include "config/platform.hpp"
#include "config/utf8.hpp"
#include "credential_store/credential_store.hpp"

namespace bc {

namespace {

std::atomic<RandomSource> g_random_source{nullptr};

}  // namespace

void set_random_source(RandomSource source) {
    g_random_source = source;
}

Result<std::string> new_pairing_token() {
    std::array<std::byte, 16> bytes{};
    RandomSource source = g_random_source.load();
    auto filled = source ? source(bytes) : detail::os_random_bytes(bytes);
    if (!filled) {
        return fail("could not create a pairing token: the system random source failed: " +
                        filled.error().text,
                    filled.error().kind);
    }
    // Version 4 (random) and the RFC 9562 variant.
    bytes[6] = (bytes[6] & std::byte{0x0F}) | std::byte{0x40};
    bytes[8] = (bytes[8] & std::byte{0x3F}) | std::byte{0x80};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout: 32 hex digits plus 4 hyphens
    // make 36 characters, and byte 0xA7 becomes "a7".
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        auto b = std::to_integer<unsigned>(bytes[i]);
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0x0F]);
    }
    return text;
}

Result<void> ensure_pairing_token(AppConfig& config) {
    // A usable stored token replaces whatever the config held.
    if (auto stored = read_stored_token()) {
        config.api_token = std::move(*stored);
        config.token_storage = TokenStorage::keyring;
        return {};
    }
    std::string candidate;
    if (is_blank(config.api_token)) {
        auto fresh = new_pairing_token();
        if (!fresh)
            return fail(fresh.error());
        candidate = std::move(*fresh);
    } else {
        candidate = config.api_token;
    }
    if (auto stored = store_token(candidate); stored) {
        config.token_storage = TokenStorage::keyring;
    } else {
        log::warn(log::target::config,
                  "OS credential store unavailable; keeping the pairing token in the config file",
                  {{"error", stored.error().text}});
        config.token_storage = TokenStorage::file;
    }
    // The token stays in the config in both cases; token_storage only records where it is
    // persisted.
    config.api_token = std::move(candidate);
    return {};
}

Result<std::string> rotate_pairing_token(AppConfig& config) {
    auto token = new_pairing_token();
    if (!token)
        return fail(token.error());
    if (auto stored = store_token(*token); stored) {
        config.token_storage = TokenStorage::keyring;
    } else {
        log::warn(log::target::config,
                  "OS credential store unavailable; rotated token will be kept in the config file",
                  {{"error", stored.error().text}});
        config.token_storage = TokenStorage::file;
    }
    config.api_token = *token;
    return token;
}

Result<void> reset_companion(AppConfig& config) {
    // The stored entry goes first so that ensure_pairing_token cannot pick the old token back up
    // from the store.
    delete_stored_token();
    config = default_config();
    return ensure_pairing_token(config);
}

}  // namespace bc
