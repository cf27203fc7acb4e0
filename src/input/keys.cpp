#include "input/keys.hpp"

#include <cstdio>

#include "input/text.hpp"

namespace bc::input {
namespace {

struct NameRow {
    std::string_view name;
    NamedKey key;
};

// Every name of the vocabulary; the first name of a key is its canonical name.
constexpr NameRow names[] = {
    {"up", NamedKey::up},
    {"uparrow", NamedKey::up},
    {"down", NamedKey::down},
    {"downarrow", NamedKey::down},
    {"left", NamedKey::left},
    {"leftarrow", NamedKey::left},
    {"right", NamedKey::right},
    {"rightarrow", NamedKey::right},
    {"home", NamedKey::home},
    {"end", NamedKey::end},
    {"pageup", NamedKey::page_up},
    {"pagedown", NamedKey::page_down},
    {"enter", NamedKey::enter},
    {"return", NamedKey::enter},
    {"space", NamedKey::space},
    {"tab", NamedKey::tab},
    {"backspace", NamedKey::backspace},
    {"del", NamedKey::del},
    {"delete", NamedKey::del},
    {"esc", NamedKey::escape},
    {"escape", NamedKey::escape},
    {"shift", NamedKey::shift},
    {"ctrl", NamedKey::control},
    {"control", NamedKey::control},
    {"alt", NamedKey::alt},
    {"meta", NamedKey::meta},
    {"win", NamedKey::meta},
    {"cmd", NamedKey::meta},
    {"command", NamedKey::meta},
    {"super", NamedKey::meta},
    {"f1", NamedKey::f1},
    {"f2", NamedKey::f2},
    {"f3", NamedKey::f3},
    {"f4", NamedKey::f4},
    {"f5", NamedKey::f5},
    {"f6", NamedKey::f6},
    {"f7", NamedKey::f7},
    {"f8", NamedKey::f8},
    {"f9", NamedKey::f9},
    {"f10", NamedKey::f10},
    {"f11", NamedKey::f11},
    {"f12", NamedKey::f12},
    {"playpause", NamedKey::media_play_pause},
    {"mediaplaypause", NamedKey::media_play_pause},
    {"nexttrack", NamedKey::media_next_track},
    {"medianexttrack", NamedKey::media_next_track},
    {"prevtrack", NamedKey::media_prev_track},
    {"previoustrack", NamedKey::media_prev_track},
    {"mediaprevtrack", NamedKey::media_prev_track},
    {"mute", NamedKey::volume_mute},
    {"volumemute", NamedKey::volume_mute},
    {"volumeup", NamedKey::volume_up},
    {"volumedown", NamedKey::volume_down},
};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::uint8_t virtual_key_code(NamedKey key) {
    switch (key) {
        case NamedKey::up:
            return 0x26;
        case NamedKey::down:
            return 0x28;
        case NamedKey::left:
            return 0x25;
        case NamedKey::right:
            return 0x27;
        case NamedKey::home:
            return 0x24;
        case NamedKey::end:
            return 0x23;
        case NamedKey::page_up:
            return 0x21;
        case NamedKey::page_down:
            return 0x22;
        case NamedKey::enter:
            return 0x0D;
        case NamedKey::space:
            return 0x20;
        case NamedKey::tab:
            return 0x09;
        case NamedKey::backspace:
            return 0x08;
        case NamedKey::del:
            return 0x2E;
        case NamedKey::escape:
            return 0x1B;
        case NamedKey::shift:
            return 0x10;
        case NamedKey::control:
            return 0x11;
        case NamedKey::alt:
            return 0x12;
        case NamedKey::meta:
            return 0x5B;
        case NamedKey::media_play_pause:
            return 0xB3;
        case NamedKey::media_next_track:
            return 0xB0;
        case NamedKey::media_prev_track:
            return 0xB1;
        case NamedKey::volume_mute:
            return 0xAD;
        case NamedKey::volume_up:
            return 0xAF;
        case NamedKey::volume_down:
            return 0xAE;
        default:  // F1 (0x70) to F12 (0x7B)
            return static_cast<std::uint8_t>(
                0x70 + (static_cast<int>(key) - static_cast<int>(NamedKey::f1)));
    }
}

std::string_view canonical_name(NamedKey key) {
    for (const NameRow& row : names) {
        if (row.key == key)
            return row.name;
    }
    return {};
}

std::string describe(const Key& key) {
    if (const NamedKey* named = key.as_named())
        return std::string(canonical_name(*named));
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(*key.as_character()));
    return text;
}

std::optional<Key> resolve_key_name(std::string_view name) {
    const std::string lowered = ascii_lower(strip_white_space(name));
    for (const NameRow& row : names) {
        if (row.name == lowered)
            return Key::named(row.key);
    }
    const auto chars = decode_utf8(lowered);
    if (!chars || chars->size() != 1)
        return std::nullopt;
    return Key::character(chars->front());
}

std::string_view media_key_name(MediaAction action) {
    switch (action) {
        case MediaAction::play_pause:
            return "playpause";
        case MediaAction::next:
            return "nexttrack";
        case MediaAction::previous:
            return "prevtrack";
        case MediaAction::mute:
            return "mute";
        case MediaAction::volume_up:
            return "volumeup";
        case MediaAction::volume_down:
            return "volumedown";
    }
    return "playpause";
}

}  // namespace bc::input
