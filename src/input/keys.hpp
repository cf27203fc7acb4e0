#pragma once
// The key-name vocabulary of key presses: named keys with their Windows virtual-key codes, and
// character keys that carry one Unicode character.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "input/input_types.hpp"

namespace bc::input {

enum class NamedKey : std::uint8_t {
    up,
    down,
    left,
    right,
    home,
    end,
    page_up,
    page_down,
    enter,
    space,
    tab,
    backspace,
    del,
    escape,
    shift,
    control,
    alt,
    meta,  // the left Windows key
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    media_play_pause,
    media_next_track,
    media_prev_track,
    volume_mute,
    volume_up,
    volume_down,
};

// A key is a named key or a character key (one Unicode scalar value).
struct Key {
    std::variant<NamedKey, char32_t> value;

    static Key named(NamedKey k) { return Key{k}; }
    static Key character(char32_t c) { return Key{c}; }

    const NamedKey* as_named() const { return std::get_if<NamedKey>(&value); }
    const char32_t* as_character() const { return std::get_if<char32_t>(&value); }

    friend bool operator==(const Key&, const Key&) = default;
};

// The Windows virtual-key code of a named key (VK_UP 0x26, VK_CONTROL 0x11, ...).
std::uint8_t virtual_key_code(NamedKey key);

// The first name of a named key in the vocabulary ("ctrl", "meta", "playpause", ...).
std::string_view canonical_name(NamedKey key);

// A short text for logs and test output: the canonical name of a named key, "U+XXXX" for a
// character key.
std::string describe(const Key& key);

// Resolves a key name: strips leading and trailing Unicode white space, lowers ASCII letters and
// compares exactly with the vocabulary; otherwise a name of exactly one Unicode character is a
// character key for that (lowered) character. Anything else, the empty name and text that is not
// valid UTF-8 included, is unsupported (nullopt).
std::optional<Key> resolve_key_name(std::string_view name);

// The key name a media action presses: "playpause", "nexttrack", "prevtrack", "mute",
// "volumeup", "volumedown".
std::string_view media_key_name(MediaAction action);

}  // namespace bc::input
