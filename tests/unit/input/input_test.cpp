/*
 * Checks the platform-independent input operations against RecordingBackend, which writes each
 * backend call as a line such as "key_down U+0074" or "pause 20". take() returns the lines
 * recorded since the previous take. Key combinations, media keys, wheel turns, clicks, pointer
 * moves and typed text each get a table of inputs and expected lines. FailingBackend then shows
 * how errors from a backend's ready() and finish() reach the caller.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "input/input.hpp"
#include "input/recording_backend.hpp"

namespace bc::input {
namespace {

using Events = std::vector<std::string>;

// A click holds the key for a "pause 20" between down and up, and t names its character key by
// code point.
const Events click_t = {"key_down U+0074", "pause 20", "key_up U+0074"};

// Builds the expected lines for a combination: modifiers pressed in the given order, the click,
// then releases in reverse. For example, {"ctrl","shift"} gives down ctrl, down shift, the click,
// up shift, up ctrl.
Events with_modifiers(std::vector<std::string> modifiers, const Events& click) {
    Events out;
    for (const auto& m : modifiers)
        out.push_back("key_down " + m);
    out.insert(out.end(), click.begin(), click.end());
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        out.push_back("key_up " + *it);
    return out;
}

TEST(KeyCombination, PressesInOrderClicksTheLastAndReleasesInReverse) {
    const struct {
        const char* text;
        Events events;
    } cases[] = {
        {"Ctrl+Shift+T", with_modifiers({"ctrl", "shift"}, click_t)},
        {"CTRL+SHIFT+t", with_modifiers({"ctrl", "shift"}, click_t)},
        {" ctrl + shift + t ", with_modifiers({"ctrl", "shift"}, click_t)},
        {"\tCtrl\t+\u00a0Shift +T\n", with_modifiers({"ctrl", "shift"}, click_t)},
        {"t", click_t},
        {"T", click_t},
        // Empty parts are dropped: a lone modifier is clicked.
        {"ctrl+", {"key_down ctrl", "pause 20", "key_up ctrl"}},
        {"+ctrl", {"key_down ctrl", "pause 20", "key_up ctrl"}},
        {"ctrl++c", with_modifiers({"ctrl"}, {"key_down U+0063", "pause 20", "key_up U+0063"})},
        // Any key in any position; names are resolved in every part.
        {"a+Enter", with_modifiers({"U+0061"}, {"key_down enter", "pause 20", "key_up enter"})},
        {"win+alt+F4", with_modifiers({"meta", "alt"}, {"key_down f4", "pause 20", "key_up f4"})},
        {"é", {"key_down U+00E9", "pause 20", "key_up U+00E9"}},
        {"ctrl+\U0001F600",
         with_modifiers({"ctrl"}, {"key_down U+1F600", "pause 20", "key_up U+1F600"})},
        {"  Home  ", {"key_down home", "pause 20", "key_up home"}},
    };
    // A fresh backend per case keeps one case's lines out of the next.
    for (const auto& c : cases) {
        RecordingBackend backend;
        const auto result = press_key_combination(backend, c.text);
        EXPECT_TRUE(result) << c.text << ": " << (result ? "" : result.error().text);
        EXPECT_EQ(backend.take(), c.events) << "text \"" << c.text << "\"";
    }
}

// Every part before the last is checked as a modifier and the last as the key, so the same word is
// reported as "modifier" or "key" by its position. Parts are pressed as they resolve, and keys
// already down when a later part fails are released in reverse, with no pause and no click.
TEST(KeyCombination, FailuresQuoteThePartAndLeaveNoKeyPressed) {
    const struct {
        const char* text;
        const char* error;
        Events events;  // what was pressed, then released in reverse
    } cases[] = {
        {"ctrl+foo", "unsupported key: foo", {"key_down ctrl", "key_up ctrl"}},
        {"ctrl + FOO ", "unsupported key: FOO", {"key_down ctrl", "key_up ctrl"}},
        {"foo+c", "unsupported modifier: foo", {}},
        {"ctrl+alt+ foo +c",
         "unsupported modifier: foo",
         {"key_down ctrl", "key_down alt", "key_up alt", "key_up ctrl"}},
        {"ctrl+shift+insert",
         "unsupported key: insert",
         {"key_down ctrl", "key_down shift", "key_up shift", "key_up ctrl"}},
        // Without a plus sign the text is quoted exactly as received.
        {" Foo ", "unsupported key:  Foo ", {}},
        {"", "unsupported key: ", {}},
        {"   ", "unsupported key:    ", {}},
        // Only plus signs and white space.
        {"+", "key combination is empty", {}},
        {"++", "key combination is empty", {}},
        {" + \t+ ", "key combination is empty", {}},
    };
    for (const auto& c : cases) {
        RecordingBackend backend;
        const auto result = press_key_combination(backend, c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().text, c.error) << "text \"" << c.text << "\"";
        // Every parse failure has the kind invalid_input, whatever the part.
        EXPECT_EQ(result.error().kind, ErrorKind::invalid_input);
        EXPECT_EQ(backend.take(), c.events) << "text \"" << c.text << "\"";
    }
}

TEST(MediaKey, ClicksTheActionsKey) {
    const struct {
        MediaAction action;
        const char* key;
    } cases[] = {
        {MediaAction::play_pause, "playpause"}, {MediaAction::next, "nexttrack"},
        {MediaAction::previous, "prevtrack"},   {MediaAction::mute, "mute"},
        {MediaAction::volume_up, "volumeup"},   {MediaAction::volume_down, "volumedown"},
    };
    // Each action clicks the key of the same name that resolve_key_name accepts, with the usual
    // pause.
    for (const auto& c : cases) {
        RecordingBackend backend;
        ASSERT_TRUE(press_media_key(backend, c.action));
        const std::string key = c.key;
        EXPECT_EQ(backend.take(), (Events{"key_down " + key, "pause 20", "key_up " + key}));
    }
}

// Each notch is 120 units, and one wheel line carries the whole turn. An absent amount means three
// notches; otherwise the magnitude of the amount counts, at least one, so down -5 gives 600 and up
// gives a negative delta. The result is capped at 2147483640, the largest multiple of 120 not
// above INT32_MAX, which 17895697 notches reach exactly.
TEST(ScrollWheel, OneEventCarriesTheWholeTurnAndUpTurnsTowardTheUser) {
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    const struct {
        ScrollDirection direction;
        std::optional<std::int32_t> amount;
        std::int32_t delta;
    } cases[] = {
        {ScrollDirection::up, std::nullopt, -360},
        {ScrollDirection::down, std::nullopt, 360},
        {ScrollDirection::up, 0, -120},
        {ScrollDirection::up, 1, -120},
        {ScrollDirection::up, -1, -120},
        {ScrollDirection::down, 0, 120},
        {ScrollDirection::down, -5, 600},
        {ScrollDirection::up, 5, -600},
        {ScrollDirection::up, 1000, -120000},
        // The magnitude of the most negative amount does not fit: one notch.
        {ScrollDirection::up, min, -120},
        {ScrollDirection::down, min, 120},
        // The largest turn whose wheel data fits 32 bits, and beyond it (not wrapped around).
        {ScrollDirection::down, 17895697, 2147483640},
        {ScrollDirection::down, 17895698, 2147483640},
        {ScrollDirection::down, max, 2147483640},
        {ScrollDirection::up, max, -2147483640},
        {ScrollDirection::up, min + 1, -2147483640},
    };
    // The failure message spells out direction and amount, since the delta alone does not identify
    // the case.
    for (const auto& c : cases) {
        RecordingBackend backend;
        ASSERT_TRUE(scroll_wheel(backend, c.direction, c.amount));
        EXPECT_EQ(backend.take(), Events{"wheel " + std::to_string(c.delta)})
            << (c.direction == ScrollDirection::up ? "up " : "down ")
            << (c.amount ? std::to_string(*c.amount) : "absent");
    }
}

// Clicks have no pause between down and up, and a double click is two full pairs. Moves pass the
// deltas through unchanged, even at the int32 limits.
TEST(Mouse, ClicksAndDoubleClicksWithoutPauseAndMovesByTheDeltas) {
    RecordingBackend backend;
    ASSERT_TRUE(click_mouse(backend, MouseButton::left, false));
    EXPECT_EQ(backend.take(), (Events{"button_down left", "button_up left"}));
    ASSERT_TRUE(click_mouse(backend, MouseButton::right, true));
    EXPECT_EQ(backend.take(), (Events{"button_down right", "button_up right", "button_down right",
                                      "button_up right"}));
    ASSERT_TRUE(click_mouse(backend, MouseButton::middle, false));
    EXPECT_EQ(backend.take(), (Events{"button_down middle", "button_up middle"}));

    ASSERT_TRUE(move_pointer(backend, 5, -3));
    ASSERT_TRUE(move_pointer(backend, std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max()));
    EXPECT_EQ(backend.take(), (Events{"move 5 -3", "move -2147483648 2147483647"}));
}

// Characters in the basic plane are clicked with a pause, while a character above it is sent as
// its two UTF-16 surrogates, both as downs only. For U+1F600, 0x1F600 − 0x10000 = 0xF600, so the
// high unit is 0xD800 + 0x3D = 0xD83D and the low unit 0xDC00 + 0x200 = 0xDE00. U+10FFFF gives the
// largest pair, DBFF and DFFF.
TEST(TypeText, TypesEachCharacterAndSendsSurrogatePairsAsTwoDowns) {
    const struct {
        const char* text;
        Events events;
    } cases[] = {
        {"a\U0001F600b",
         {"unicode_down U+0061", "pause 20", "unicode_up U+0061", "unicode_down U+D83D",
          "unicode_down U+DE00", "unicode_down U+0062", "pause 20", "unicode_up U+0062"}},
        {"é€",
         {"unicode_down U+00E9", "pause 20", "unicode_up U+00E9", "unicode_down U+20AC", "pause 20",
          "unicode_up U+20AC"}},
        // Unchanged: no trimming, no translation of line breaks.
        {" \r\n",
         {"unicode_down U+0020", "pause 20", "unicode_up U+0020", "unicode_down U+000D", "pause 20",
          "unicode_up U+000D", "unicode_down U+000A", "pause 20", "unicode_up U+000A"}},
        {"\U0010FFFF", {"unicode_down U+DBFF", "unicode_down U+DFFF"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        RecordingBackend backend;
        ASSERT_TRUE(type_text(backend, c.text)) << c.text;
        EXPECT_EQ(backend.take(), c.events) << "text \"" << c.text << "\"";
    }
}

// Each string fails UTF-8 validation somewhere, some only after valid characters. The whole text
// is validated first, so even a leading "ab" is not typed.
TEST(TypeText, RefusesTextThatIsNotUtf8BeforeTypingAnything) {
    for (const char* text : {"ab\xff", "\xed\xa0\xbd", "\xc0\xaf", "a\xf4\x90\x80\x80"}) {
        RecordingBackend backend;
        const auto result = type_text(backend, text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::invalid_input);
        EXPECT_EQ(result.error().text, "text is not valid UTF-8");
        EXPECT_TRUE(backend.take().empty());
    }
}

// A backend that cannot work, or whose events got lost on the way.
class FailingBackend : public RecordingBackend {
  public:
    // Set to make ready() fail; finish_error does the same for finish(). Every other call is
    // recorded as usual.
    std::optional<Error> not_ready;
    std::optional<Error> finish_error;

    // An error here stands for a backend that cannot work at all. Operations check it before
    // recording anything.
    Result<void> ready() override {
        if (not_ready)
            return fail(*not_ready);
        return {};
    }
    // An error here stands for events lost after sending, and operations report it instead of
    // success.
    Result<void> finish() override {
        if (finish_error)
            return fail(*finish_error);
        return {};
    }
};

// One call of each operation, made in list order on the same backend.
std::vector<Result<void>> every_operation(InputBackend& backend) {
    return {
        move_pointer(backend, 1, 1),
        click_mouse(backend, MouseButton::left, true),
        scroll_wheel(backend, ScrollDirection::down, 2),
        press_key_combination(backend, "ctrl+c"),
        type_text(backend, "hello"),
        press_media_key(backend, MediaAction::mute),
    };
}

TEST(Unavailable, EveryOperationFailsWithTheReasonAndSendsNothing) {
    FailingBackend backend;
    backend.not_ready = Error{ErrorKind::unavailable, "input is unavailable: no X display"};
    // Each operation fails with the error from ready(), unchanged in kind and text.
    for (const auto& result : every_operation(backend)) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::unavailable);
        EXPECT_EQ(result.error().text, "input is unavailable: no X display");
    }
    // Bad input on a platform without input is still "unavailable", not a half-sent key.
    EXPECT_EQ(press_key_combination(backend, "ctrl+foo").error().kind, ErrorKind::unavailable);
    // Nothing reached the backend across all those calls.
    EXPECT_TRUE(backend.take().empty());

    // The text given to UnavailableBackend becomes the error text of every operation.
    UnavailableBackend unavailable("no input here");
    for (const auto& result : every_operation(unavailable)) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, "no input here");
    }
}

TEST(Unavailable, ALostConnectionAtTheEndIsReportedNotASuccess) {
    FailingBackend backend;
    backend.finish_error = Error{ErrorKind::unavailable, "connection lost"};
    // finish() runs after the events, so each operation that would otherwise succeed fails with
    // its error.
    for (const auto& result : every_operation(backend)) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, "connection lost");
    }
    // A key error of the combination itself wins over the backend's.
    EXPECT_EQ(press_key_combination(backend, "ctrl+foo").error().text, "unsupported key: foo");
}

}  // namespace
}  // namespace bc::input
