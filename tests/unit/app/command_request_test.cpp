/*
 * Checks how JSON request bodies decode into the CommandRequest variant and into WakeRequest.
 * Table-driven cases pair a body with either the expected value or a substring that the error
 * description must contain. Any rejection of well-formed JSON must report Kind::data, and
 * malformed text must report Kind::syntax with a position. The helper ok decodes a body and flags
 * failure without aborting, which keeps each value comparison to one line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_request.hpp"

namespace bc {
namespace {

// On failure this records a non-fatal expectation that shows the error description. It then
// returns a default-constructed CommandRequest, so the caller's EXPECT_EQ fails as well. The
// ternary keeps r.error() from being read when r holds a value.
CommandRequest ok(std::string_view text) {
    auto r = decode_command_request(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().description);
    return r ? *r : CommandRequest{};
}

// Absent optional members and explicit null must give the same defaults: nullopt, the left button,
// no double click. Boundary values must be accepted: port 0 and 65535, and INT32_MIN and INT32_MAX
// for the deltas and for amount. Escaped JSON text, including a surrogate pair, must come out as
// the UTF-8 bytes written in the expected value.
TEST(CommandRequestDecoding, EveryVariantWithDefaultsAndNulls) {
    struct Case {
        const char* json;
        CommandRequest expected;
    } cases[] = {
        {R"({"type":"wake","mac":"AA-BB"})", WakeRequest{"AA-BB", std::nullopt, std::nullopt}},
        {R"({"type":"wake","mac":"m","broadcast":"10.0.0.255","port":0})",
         WakeRequest{"m", "10.0.0.255", 0}},
        {R"({"type":"wake","mac":"m","broadcast":null,"port":null})",
         WakeRequest{"m", std::nullopt, std::nullopt}},
        {R"({"type":"wake","mac":"m","port":65535})", WakeRequest{"m", std::nullopt, 65535}},
        {R"({"type":"mouse_move","delta_x":-2147483648,"delta_y":2147483647})",
         MouseMoveCommand{INT32_MIN, INT32_MAX}},
        {R"({"type":"mouse_click"})", MouseClickCommand{MouseButton::left, false}},
        {R"({"type":"mouse_click","button":null,"double":null})", MouseClickCommand{}},
        {R"({"type":"mouse_click","button":"right","double":true})",
         MouseClickCommand{MouseButton::right, true}},
        {R"({"type":"mouse_click","button":"middle"})",
         MouseClickCommand{MouseButton::middle, false}},
        {R"({"type":"mouse_scroll","direction":"up"})",
         MouseScrollCommand{ScrollDirection::up, std::nullopt}},
        {R"({"type":"mouse_scroll","direction":"down","amount":-2147483648})",
         MouseScrollCommand{ScrollDirection::down, INT32_MIN}},
        {R"({"type":"mouse_scroll","direction":"down","amount":null})",
         MouseScrollCommand{ScrollDirection::down, std::nullopt}},
        {R"({"type":"key_press","key":"ctrl+c"})", KeyPressCommand{"ctrl+c"}},
        {R"({"type":"key_press","key":""})", KeyPressCommand{""}},
        {R"({"type":"text_input","text":"h\u00e9llo \ud83d\ude00"})",
         TextInputCommand{"h\xc3\xa9llo \xf0\x9f\x98\x80"}},
        {R"({"type":"media","action":"play_pause"})", MediaCommand{MediaAction::play_pause}},
        {R"({"type":"media","action":"volume_down"})", MediaCommand{MediaAction::volume_down}},
        {R"({"type":"system","action":"logoff"})", SystemCommand{SystemAction::logoff}},
        {R"({"type":"system","action":"sleep"})", SystemCommand{SystemAction::sleep}},
        // Unknown members are ignored, wherever they stand and whatever they hold.
        {R"({"extra":{"a":[1,{"b":2}]},"type":"mouse_move","delta_y":7,"delta_x":-3,"z":null})",
         MouseMoveCommand{-3, 7}},
        {R"({"type":"media","action":"mute","key":5})", MediaCommand{MediaAction::mute}},
    };
    for (const auto& c : cases) {
        // Comparison uses the variant's operator==, so both the alternative and its members must
        // match. Streaming c.json names the failing case.
        EXPECT_EQ(ok(c.json), c.expected) << c.json;
    }
}

// Each body here is valid JSON, so every failure must be a data error. Tag and enum texts are
// case-sensitive, and a trailing space counts. A value from another enum, such as media "sleep",
// is an unknown variant. Null for the required mac reports invalid type, not a missing field.
// Ports 65536 and -1 are invalid values, while 9.0 is a floating-point type error even though it
// is whole.
TEST(CommandRequestDecoding, RejectsWhatDoesNotFit) {
    struct Case {
        const char* json;
        const char* mentions;
    } cases[] = {
        {R"([])", "invalid type"},
        {R"("mouse_click")", "invalid type"},
        {R"(null)", "invalid type"},
        {R"({})", "missing field `type`"},
        {R"({"type":null})", "invalid type"},
        {R"({"type":3})", "invalid type"},
        {R"({"type":"Mouse_Click"})", "unknown variant"},
        {R"({"type":"mouse_click "})", "unknown variant"},
        {R"({"type":"wake"})", "missing field `mac`"},
        {R"({"type":"wake","mac":null})", "invalid type: null"},
        {R"({"type":"wake","mac":5})", "invalid type"},
        {R"({"type":"wake","mac":"m","port":65536})", "invalid value"},
        {R"({"type":"wake","mac":"m","port":-1})", "invalid value"},
        {R"({"type":"wake","mac":"m","port":9.0})", "invalid type: floating point"},
        {R"({"type":"wake","mac":"m","port":"9"})", "invalid type"},
        {R"({"type":"wake","mac":"m","broadcast":1})", "invalid type"},
        {R"({"type":"mouse_move","delta_x":5})", "missing field `delta_y`"},
        {R"({"type":"mouse_move","delta_y":5})", "missing field `delta_x`"},
        {R"({"type":"mouse_move","delta_x":2147483648,"delta_y":0})", "invalid value"},
        {R"({"type":"mouse_move","delta_x":0,"delta_y":-2147483649})", "invalid value"},
        {R"({"type":"mouse_move","delta_x":1e3,"delta_y":0})", "floating point"},
        {R"({"type":"mouse_move","delta_x":18446744073709551616,"delta_y":0})", "invalid type"},
        {R"({"type":"mouse_move","delta_x":true,"delta_y":0})", "invalid type"},
        {R"({"type":"mouse_click","button":"LEFT"})", "unknown variant"},
        {R"({"type":"mouse_click","button":"back"})", "unknown variant"},
        {R"({"type":"mouse_click","double":"yes"})", "invalid type"},
        {R"({"type":"mouse_click","double":1})", "invalid type"},
        {R"({"type":"mouse_scroll"})", "missing field `direction`"},
        {R"({"type":"mouse_scroll","direction":"left"})", "unknown variant"},
        {R"({"type":"mouse_scroll","direction":"up","amount":2147483648})", "invalid value"},
        {R"({"type":"key_press"})", "missing field `key`"},
        {R"({"type":"key_press","key":["ctrl"]})", "invalid type"},
        {R"({"type":"text_input"})", "missing field `text`"},
        {R"({"type":"text_input","text":null})", "invalid type"},
        {R"({"type":"media"})", "missing field `action`"},
        {R"({"type":"media","action":"stop"})", "unknown variant"},
        {R"({"type":"media","action":"sleep"})", "unknown variant"},
        {R"({"type":"system","action":"hibernate"})", "unknown variant"},
        {R"({"type":"system","action":"play_pause"})", "unknown variant"},
        // Duplicates, of listed members, of the tag, of unknown members and inside nested values.
        {R"({"type":"mouse_move","delta_x":1,"delta_x":2,"delta_y":3})",
         "duplicate field `delta_x`"},
        {R"({"type":"mouse_click","type":"mouse_click"})", "duplicate field `type`"},
        {R"({"type":"mouse_click","x":1,"x":1})", "duplicate field `x`"},
        {R"({"type":"mouse_click","x":{"a":1,"a":2}})", "duplicate field `a`"},
        {R"({"type":"mouse_click","x":[{"a":1},{"a":2,"a":3}]})", "duplicate field `a`"},
    };
    // ASSERT_FALSE ends the case before r.error() is read on an unexpected success.
    for (const auto& c : cases) {
        auto r = decode_command_request(std::string_view(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().kind, BodyDecodeError::Kind::data) << c.json;
        EXPECT_THAT(r.error().description, testing::HasSubstr(c.mentions)) << c.json;
    }
}

// Duplicate detection is per object: the same key in sibling objects or in separate array elements
// is accepted.
TEST(CommandRequestDecoding, SameNameInSeparateObjectsIsNoDuplicate) {
    EXPECT_EQ(ok(R"({"a":{"x":1},"b":{"x":2},"type":"mouse_click","c":[{"x":1},{"x":1}]})"),
              CommandRequest(MouseClickCommand{}));
}

// These cover empty text, truncated input, single quotes, a trailing comma, a second top-level
// value and invalid UTF-8 bytes. The last text has a duplicate key but never closes, and it must
// still count as a syntax error. The description must carry a "line " position and must not expose
// the JSON library's exception prefix.
TEST(CommandRequestDecoding, SyntaxErrorsAreNotDataErrors) {
    for (const char* text :
         {"", "{", "{\"type\":\"mouse_click\"", "{'type':1}", "{\"a\":1,}",
          "{\"type\":\"media\"} {}", "\xff", "{\"type\":\"\xc3\"}", "{\"a\":1,\"a\":2"}) {
        auto r = decode_command_request(std::string_view(text));
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().kind, BodyDecodeError::Kind::syntax) << text;
        EXPECT_THAT(r.error().description, testing::HasSubstr("line ")) << text;
        EXPECT_THAT(r.error().description, testing::Not(testing::HasSubstr("[json.exception")));
    }
}

TEST(CommandRequestDecoding, DeepNestingIsHandled) {
    // 4000 nested arrays inside an unknown member must still decode successfully, so even an
    // ignored value is read through its full depth.
    std::string deep =
        R"({"type":"mouse_click","x":)" + std::string(4000, '[') + std::string(4000, ']') + "}";
    EXPECT_TRUE(decode_command_request(std::string_view(deep)));
}

TEST(WakeRequestDecoding, MembersDefaultsAndErrors) {
    auto only_mac = decode_wake_request(std::string_view(R"({"mac":"AA:BB:CC:DD:EE:FF"})"));
    ASSERT_TRUE(only_mac);
    EXPECT_EQ(only_mac->broadcast_or_default(), "255.255.255.255");
    EXPECT_EQ(only_mac->port_or_default(), 9);

    auto full = decode_wake_request(
        std::string_view(R"({"type":"ignored","mac":"m","broadcast":"127.0.0.1","port":4000})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (WakeRequest{"m", "127.0.0.1", 4000}));

    // An empty object, port 70000, a duplicate mac, a top-level array and a negative port must all
    // be data errors.
    for (const char* bad : {R"({})", R"({"mac":"m","port":70000})", R"({"mac":"m","mac":"n"})",
                            R"([{"mac":"m"}])", R"({"mac":"m","port":-5})"}) {
        auto r = decode_wake_request(std::string_view(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, BodyDecodeError::Kind::data) << bad;
    }
}

// to_string returns the same texts that the JSON uses, and command_name returns the type tag of
// the decoded alternative.
TEST(CommandRequestNames, EnumerationTextsRoundTrip) {
    EXPECT_EQ(to_string(MediaAction::volume_up), "volume_up");
    EXPECT_EQ(to_string(SystemAction::shutdown), "shutdown");
    EXPECT_EQ(to_string(MouseButton::middle), "middle");
    EXPECT_EQ(to_string(ScrollDirection::down), "down");
    EXPECT_EQ(command_name(ok(R"({"type":"text_input","text":""})")), "text_input");
}

}  // namespace
}  // namespace bc
