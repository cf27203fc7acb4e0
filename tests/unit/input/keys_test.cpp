/*
 * Tests the key vocabulary. resolve_key_name turns a name into a key, and describe renders a named
 * key by its canonical name and a character key as U+ and its code point. virtual_key_code maps
 * named keys to the codes the Windows backend sends, and media_key_name links each MediaAction to
 * a name in the vocabulary.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "input/keys.hpp"

namespace bc::input {
namespace {

// Folds resolving and describing into one comparable value, with nullopt for an unsupported name.
std::optional<std::string> resolved(std::string_view name) {
    const auto key = resolve_key_name(name);
    if (!key)
        return std::nullopt;
    return describe(*key);
}

// Names match case-insensitively, and aliases collapse to one canonical key, as UpArrow to up. A
// single code point of any UTF-8 length is a character key, but only ASCII letters are lowered, so
// É stays U+00C9. Function keys stop at f12.
TEST(KeyNames, ResolveEveryNameOfTheVocabularyAndOneCharacterNames) {
    const struct {
        const char* name;
        std::optional<std::string> key;
    } cases[] = {
        {"up", "up"},
        {"UpArrow", "up"},
        {"down", "down"},
        {"downarrow", "down"},
        {"left", "left"},
        {"LEFTARROW", "left"},
        {"right", "right"},
        {"rightarrow", "right"},
        {"home", "home"},
        {"end", "end"},
        {"PageUp", "pageup"},
        {"pagedown", "pagedown"},
        {"enter", "enter"},
        {"Return", "enter"},
        {"space", "space"},
        {"tab", "tab"},
        {"backspace", "backspace"},
        {"del", "del"},
        {"Delete", "del"},
        {"esc", "esc"},
        {"escape", "esc"},
        {"shift", "shift"},
        {"ctrl", "ctrl"},
        {"Control", "ctrl"},
        {"alt", "alt"},
        {"meta", "meta"},
        {"win", "meta"},
        {"cmd", "meta"},
        {"command", "meta"},
        {"super", "meta"},
        {"f1", "f1"},
        {"F7", "f7"},
        {"f12", "f12"},
        {"playpause", "playpause"},
        {"MediaPlayPause", "playpause"},
        {"nexttrack", "nexttrack"},
        {"medianexttrack", "nexttrack"},
        {"prevtrack", "prevtrack"},
        {"previoustrack", "prevtrack"},
        {"mediaprevtrack", "prevtrack"},
        {"mute", "mute"},
        {"volumemute", "mute"},
        {"volumeup", "volumeup"},
        {"volumedown", "volumedown"},
        // Stripping: ASCII and other Unicode white space around the name.
        {"  ctrl\t\n", "ctrl"},
        {"\u3000Enter\u00a0", "enter"},
        // Character keys: one code point of any length; only ASCII letters are lowered.
        {"A", "U+0061"},
        {"t", "U+0074"},
        {"1", "U+0031"},
        {"+", "U+002B"},
        {" é ", "U+00E9"},
        {"É", "U+00C9"},
        {"€", "U+20AC"},
        {"\U0001F600", "U+1F600"},
        // Unsupported.
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"foo", std::nullopt},
        {"f0", std::nullopt},
        {"f13", std::nullopt},
        {"insert", std::nullopt},
        {"capslock", std::nullopt},
        {"printscreen", std::nullopt},
        {"numpad1", std::nullopt},
        {"rctrl", std::nullopt},
        {"e\u0301", std::nullopt},  // two code points
        {"\xff", std::nullopt},     // not UTF-8
        {"\xc3", std::nullopt},     // truncated sequence
    };
    // EXPECT rather than ASSERT, so every mismatching entry is reported in one run.
    for (const auto& c : cases) {
        EXPECT_EQ(resolved(c.name), c.key) << "name \"" << c.name << "\"";
    }
}

// "delete", "escape" and "super" are aliases, so the codes also show that aliases reach the same
// named key.
TEST(KeyNames, VirtualKeyCodes) {
    const struct {
        const char* name;
        int code;
    } cases[] = {
        {"up", 0x26},        {"down", 0x28},   {"left", 0x25},      {"right", 0x27},
        {"home", 0x24},      {"end", 0x23},    {"pageup", 0x21},    {"pagedown", 0x22},
        {"enter", 0x0D},     {"space", 0x20},  {"tab", 0x09},       {"backspace", 0x08},
        {"delete", 0x2E},    {"escape", 0x1B}, {"shift", 0x10},     {"ctrl", 0x11},
        {"alt", 0x12},       {"super", 0x5B},  {"f1", 0x70},        {"f2", 0x71},
        {"f3", 0x72},        {"f4", 0x73},     {"f5", 0x74},        {"f6", 0x75},
        {"f7", 0x76},        {"f8", 0x77},     {"f9", 0x78},        {"f10", 0x79},
        {"f11", 0x7A},       {"f12", 0x7B},    {"playpause", 0xB3}, {"nexttrack", 0xB0},
        {"prevtrack", 0xB1}, {"mute", 0xAD},   {"volumeup", 0xAF},  {"volumedown", 0xAE},
    };
    for (const auto& c : cases) {
        const auto key = resolve_key_name(c.name);
        // as_named() must be present before its code is read, which also checks that every listed
        // name resolves to a named key.
        ASSERT_TRUE(key && key->as_named()) << c.name;
        EXPECT_EQ(virtual_key_code(*key->as_named()), c.code) << c.name;
    }
}

TEST(KeyNames, MediaActionsNameTheirKeys) {
    const struct {
        MediaAction action;
        const char* name;
    } cases[] = {
        {MediaAction::play_pause, "playpause"}, {MediaAction::next, "nexttrack"},
        {MediaAction::previous, "prevtrack"},   {MediaAction::mute, "mute"},
        {MediaAction::volume_up, "volumeup"},   {MediaAction::volume_down, "volumedown"},
    };
    // Each media name must itself resolve, so media keys and key combinations share one
    // vocabulary.
    for (const auto& c : cases) {
        EXPECT_EQ(media_key_name(c.action), c.name);
        EXPECT_TRUE(resolve_key_name(media_key_name(c.action)).has_value());
    }
}

}  // namespace
}  // namespace bc::input
