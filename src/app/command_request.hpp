#pragma once
// The JSON bodies of POST /v1/command and POST /v1/wake and their strict decoding: a tagged union
// on "type", required members, defaults, null as absent, number ranges, exact enumeration values,
// duplicate members rejected, unknown members ignored.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "input/input_types.hpp"
#include "system/power.hpp"

namespace bc {

// JSON names of the enumerations (the input and power modules define them).
std::string_view to_string(MouseButton v);
std::string_view to_string(ScrollDirection v);
std::string_view to_string(MediaAction v);
std::string_view to_string(SystemAction v);

inline constexpr std::string_view kDefaultWakeBroadcast = "255.255.255.255";
inline constexpr std::uint16_t kDefaultWakePort = 9;

// Body of /v1/wake, and the members of the "wake" command.
struct WakeRequest {
    std::string mac;
    std::optional<std::string> broadcast;  // absent: kDefaultWakeBroadcast
    std::optional<std::uint16_t> port;     // absent: kDefaultWakePort

    std::string broadcast_or_default() const {
        return broadcast ? *broadcast : std::string(kDefaultWakeBroadcast);
    }
    std::uint16_t port_or_default() const { return port ? *port : kDefaultWakePort; }
    bool operator==(const WakeRequest&) const = default;
};

struct MouseMoveCommand {
    std::int32_t delta_x = 0;
    std::int32_t delta_y = 0;
    bool operator==(const MouseMoveCommand&) const = default;
};

struct MouseClickCommand {
    MouseButton button = MouseButton::left;
    bool double_click = false;  // the JSON member "double"
    bool operator==(const MouseClickCommand&) const = default;
};

struct MouseScrollCommand {
    ScrollDirection direction = ScrollDirection::down;
    std::optional<std::int32_t> amount;  // passed on as received; the input layer picks the default
    bool operator==(const MouseScrollCommand&) const = default;
};

struct KeyPressCommand {
    std::string key;
    bool operator==(const KeyPressCommand&) const = default;
};

struct TextInputCommand {
    std::string text;
    bool operator==(const TextInputCommand&) const = default;
};

struct MediaCommand {
    MediaAction action = MediaAction::play_pause;
    bool operator==(const MediaCommand&) const = default;
};

struct SystemCommand {
    SystemAction action = SystemAction::sleep;
    bool operator==(const SystemCommand&) const = default;
};

// The "type" member picks the alternative: "wake", "mouse_move", "mouse_click", "mouse_scroll",
// "key_press", "text_input", "media", "system".
using CommandRequest =
    std::variant<WakeRequest, MouseMoveCommand, MouseClickCommand, MouseScrollCommand,
                 KeyPressCommand, TextInputCommand, MediaCommand, SystemCommand>;

// The command name of an alternative ("mouse_move", ...).
std::string_view command_name(const CommandRequest& command);

// Why a body could not be decoded: malformed JSON (syntax) or JSON that does not fit the type
// (data). The description names the problem; for syntax errors it names line and column.
struct BodyDecodeError {
    enum class Kind { syntax, data } kind;
    std::string description;
};

template <class T>
using DecodeResult = std::expected<T, BodyDecodeError>;

// Parses JSON text; a member that appears twice in one object is a data error.
DecodeResult<nlohmann::json> parse_json_rejecting_duplicates(std::string_view text);

// From parsed JSON (data errors only).
DecodeResult<CommandRequest> decode_command_request(const nlohmann::json& value);
DecodeResult<WakeRequest> decode_wake_request(const nlohmann::json& value);

// From the body text.
DecodeResult<CommandRequest> decode_command_request(std::string_view text);
DecodeResult<WakeRequest> decode_wake_request(std::string_view text);

}  // namespace bc
