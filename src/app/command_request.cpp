/*
 * Decodes the JSON bodies in two stages. parse_json_rejecting_duplicates turns the text into a
 * json value while tracking member names per object. decode_command_request then finds "type" in
 * kCommandNames and hands its position to decode_variant, which reads members through required or
 * optional with the typed getters. Each error becomes a BodyDecodeError whose wording mirrors a
 * fixed style ("invalid type", "missing field", "unknown variant"). The name arrays are indexed by
 * position in both directions, so their order is tied to the enumerations and to the
 * CommandRequest alternatives.
 */
#include "app/command_request.hpp"

#include <array>
#include <limits>
#include <set>
#include <vector>

namespace bc {
namespace {

using json = nlohmann::json;

// get_enum casts a matching index to the enumeration and to_string indexes by the enumerator's
// value, so each array must list names in the enumerators' value order.
constexpr std::array<std::string_view, 3> kMouseButtons{"left", "right", "middle"};
constexpr std::array<std::string_view, 2> kScrollDirections{"up", "down"};
constexpr std::array<std::string_view, 6> kMediaActions{"play_pause", "next",      "previous",
                                                        "mute",       "volume_up", "volume_down"};
constexpr std::array<std::string_view, 5> kSystemActions{"sleep", "restart", "shutdown", "lock",
                                                         "logoff"};
// Position i must be alternative i of CommandRequest: decode_variant switches on it, and
// command_name indexes by variant::index().
constexpr std::array<std::string_view, 8> kCommandNames{"wake",         "mouse_move", "mouse_click",
                                                        "mouse_scroll", "key_press",  "text_input",
                                                        "media",        "system"};

std::unexpected<BodyDecodeError> data_error(std::string text) {
    return std::unexpected<BodyDecodeError>(
        BodyDecodeError{BodyDecodeError::Kind::data, std::move(text)});
}

// For kScrollDirections this yields "`up`, `down`".
template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& names) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (i)
            out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

// "string \"abc\"", "integer `5`", ... for messages about a value of the wrong kind.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            // dump quotes the string, and the replace handler substitutes invalid UTF-8 rather
            // than throwing while an error message is built.
            return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

// A member of an object: absent and null are both "not given".
const json* member(const json& object, std::string_view name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

DecodeResult<std::string> get_string(const json& v) {
    if (!v.is_string())
        return data_error("invalid type: " + describe(v) + ", expected a string");
    return v.get<std::string>();
}

DecodeResult<bool> get_bool(const json& v) {
    if (!v.is_boolean())
        return data_error("invalid type: " + describe(v) + ", expected a boolean");
    return v.get<bool>();
}

template <class Int>
DecodeResult<Int> get_integer(const json& v, std::string_view type_name) {
    // The parser stores non-negative integers as unsigned, so they need only the upper check. For
    // a u16, 70000 gives "invalid value: integer `70000`, expected u16", and -1 fails the lower
    // check in the signed branch.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            return data_error("invalid value: integer `" + v.dump() + "`, expected " +
                              std::string(type_name));
        }
        return static_cast<Int>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            n > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
            return data_error("invalid value: integer `" + v.dump() + "`, expected " +
                              std::string(type_name));
        }
        return static_cast<Int>(n);
    }
    // Any float, even 5.0, is a type error rather than being converted.
    return data_error("invalid type: " + describe(v) + ", expected " + std::string(type_name));
}

template <class Enum, std::size_t N>
DecodeResult<Enum> get_enum(const json& v, const std::array<std::string_view, N>& names) {
    if (!v.is_string()) {
        return data_error("invalid type: " + describe(v) + ", expected one of " + one_of(names));
    }
    const auto& text = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i) {
        // Exact, case-sensitive match: "Left" is an unknown variant.
        if (names[i] == text)
            return static_cast<Enum>(i);
    }
    return data_error("unknown variant " + v.dump(-1, ' ', false, json::error_handler_t::replace) +
                      ", expected one of " + one_of(names));
}

// A required member: missing (or null) is an error; otherwise decoded by `get`.
template <class F>
auto required(const json& object, std::string_view name, F get) -> decltype(get(object)) {
    const json* v = member(object, name);
    if (!v) {
        // A member that is present but null is passed to the getter, so the message reads "invalid
        // type: null, expected …" instead of "missing field".
        auto it = object.find(name);
        if (it != object.end())
            return get(*it);  // null: the getter reports the wrong type
        return data_error("missing field `" + std::string(name) + "`");
    }
    return get(*v);
}

// An optional member: absent or null gives nullopt.
template <class F>
auto optional(const json& object, std::string_view name, F get)
    -> DecodeResult<std::optional<typename decltype(get(object))::value_type>> {
    const json* v = member(object, name);
    if (!v)
        return std::nullopt;
    // A member of the wrong type is an error, not a silent default.
    auto r = get(*v);
    if (!r)
        return std::unexpected(r.error());
    return std::optional(std::move(*r));
}

// Declares both var and var_result in the enclosing scope, so each name can appear once per scope;
// the braces around each switch case keep these declarations separate.
#define BC_TRY(var, expr)                             \
    auto var##_result = (expr);                       \
    if (!var##_result)                                \
        return std::unexpected(var##_result.error()); \
    auto var = std::move(*var##_result)

DecodeResult<WakeRequest> decode_wake_members(const json& o) {
    BC_TRY(mac, required(o, "mac", get_string));
    BC_TRY(broadcast, optional(o, "broadcast", get_string));
    BC_TRY(port,
           optional(o, "port", [](const json& v) { return get_integer<std::uint16_t>(v, "u16"); }));
    return WakeRequest{std::move(mac), std::move(broadcast), port};
}

// Shared by the move and scroll decoders; out-of-range values are reported against "i32".
auto get_i32 = [](const json& v) { return get_integer<std::int32_t>(v, "i32"); };

DecodeResult<CommandRequest> decode_variant(std::size_t index, const json& o) {
    switch (index) {
        case 0: {
            BC_TRY(wake, decode_wake_members(o));
            return CommandRequest(std::move(wake));
        }
        case 1: {
            BC_TRY(dx, required(o, "delta_x", get_i32));
            BC_TRY(dy, required(o, "delta_y", get_i32));
            return CommandRequest(MouseMoveCommand{dx, dy});
        }
        case 2: {
            BC_TRY(button, optional(o, "button", [](const json& v) {
                       return get_enum<MouseButton>(v, kMouseButtons);
                   }));
            // {"type":"mouse_click"} alone decodes to a single left click.
            BC_TRY(dbl, optional(o, "double", get_bool));
            return CommandRequest(
                MouseClickCommand{button.value_or(MouseButton::left), dbl.value_or(false)});
        }
        case 3: {
            BC_TRY(direction, required(o, "direction", [](const json& v) {
                       return get_enum<ScrollDirection>(v, kScrollDirections);
                   }));
            // An absent amount stays nullopt, as MouseScrollCommand expects.
            BC_TRY(amount, optional(o, "amount", get_i32));
            return CommandRequest(MouseScrollCommand{direction, amount});
        }
        case 4: {
            BC_TRY(key, required(o, "key", get_string));
            return CommandRequest(KeyPressCommand{std::move(key)});
        }
        case 5: {
            BC_TRY(text, required(o, "text", get_string));
            return CommandRequest(TextInputCommand{std::move(text)});
        }
        case 6: {
            BC_TRY(action, required(o, "action", [](const json& v) {
                       return get_enum<MediaAction>(v, kMediaActions);
                   }));
            return CommandRequest(MediaCommand{action});
        }
        // Reached only for index 7, because decode_command_request passes only indexes found in
        // kCommandNames.
        default: {
            BC_TRY(action, required(o, "action", [](const json& v) {
                       return get_enum<SystemAction>(v, kSystemActions);
                   }));
            return CommandRequest(SystemCommand{action});
        }
    }
}

#undef BC_TRY

}  // namespace

std::string_view to_string(MouseButton v) {
    return kMouseButtons[static_cast<std::size_t>(v)];
}
std::string_view to_string(ScrollDirection v) {
    return kScrollDirections[static_cast<std::size_t>(v)];
}
std::string_view to_string(MediaAction v) {
    return kMediaActions[static_cast<std::size_t>(v)];
}
std::string_view to_string(SystemAction v) {
    return kSystemActions[static_cast<std::size_t>(v)];
}

std::string_view command_name(const CommandRequest& command) {
    return kCommandNames[command.index()];
}

DecodeResult<json> parse_json_rejecting_duplicates(std::string_view text) {
    // One set of member names per object being read; a name seen twice in the same object is
    // remembered and reported once the text is known to be well-formed.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    // The depth argument is unused, and returning true always keeps every parsed value. For a key
    // event, parsed holds the member name.
    auto watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty())
                    open_objects.pop_back();
                break;
            case json::parse_event_t::key:
                // Only the first repeated name is kept, and it is the one reported.
                if (!open_objects.empty() && !duplicate &&
                    !open_objects.back().insert(parsed.get<std::string>()).second) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            default:
                break;
        }
        return true;
    };
    json value;
    try {
        // The arguments are the callback, exceptions enabled, and comments not allowed. A syntax
        // error therefore throws and becomes a syntax-kind error.
        value = json::parse(text.begin(), text.end(), watch, true, false);
    } catch (const json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 3: ..." without the
        // library's bracketed id.
        std::string what = e.what();
        // Only a message that starts with the library prefix and contains "] " is trimmed; any
        // other text is kept whole.
        if (auto pos = what.find("] ");
            what.starts_with("[json.exception") && pos != std::string::npos) {
            what.erase(0, pos + 2);
        }
        return std::unexpected(BodyDecodeError{BodyDecodeError::Kind::syntax, std::move(what)});
    }
    if (duplicate) {
        return data_error("duplicate field `" + *duplicate + "`");
    }
    return value;
}

DecodeResult<CommandRequest> decode_command_request(const json& value) {
    if (!value.is_object()) {
        return data_error("invalid type: " + describe(value) +
                          ", expected internally tagged enum CommandRequest");
    }
    const auto it = value.find("type");
    if (it == value.end())
        return data_error("missing field `type`");
    // "type": 3 gives "invalid type: integer `3`, expected variant identifier".
    if (!it->is_string()) {
        return data_error("invalid type: " + describe(*it) + ", expected variant identifier");
    }
    const auto& name = it->get_ref<const std::string&>();
    // The whole object, "type" included, is passed on. Decoders read only their own members, so
    // "type" and any unknown member are ignored.
    for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
        if (kCommandNames[i] == name)
            return decode_variant(i, value);
    }
    return data_error("unknown variant " +
                      it->dump(-1, ' ', false, json::error_handler_t::replace) +
                      ", expected one of " + one_of(kCommandNames));
}

DecodeResult<WakeRequest> decode_wake_request(const json& value) {
    if (!value.is_object()) {
        return data_error("invalid type: " + describe(value) + ", expected struct WakeRequest");
    }
    // Shares the member decoding with the "wake" command, so both bodies accept the same members
    // and ranges.
    return decode_wake_members(value);
}

DecodeResult<CommandRequest> decode_command_request(std::string_view text) {
    auto parsed = parse_json_rejecting_duplicates(text);
    if (!parsed)
        return std::unexpected(parsed.error());
    return decode_command_request(*parsed);
}

DecodeResult<WakeRequest> decode_wake_request(std::string_view text) {
    auto parsed = parse_json_rejecting_duplicates(text);
    if (!parsed)
        return std::unexpected(parsed.error());
    return decode_wake_request(*parsed);
}

}  // namespace bc
