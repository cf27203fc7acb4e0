#pragma once
// Input synthesis: the six operations that move and click the mouse, turn the wheel, press key
// combinations, type text and press media keys on the signed-in user's desktop.
//
// The operations are portable and drive an InputBackend, a small set of primitive events that
// each platform implements (SendInput on Windows, XTest on an X display on Linux). They are
// synchronous: each returns when its last event has been handed to the system, after blocking
// the calling thread for its pauses (20 ms per clicked key and per typed character), so callers
// run them off the network threads. Operations of concurrent requests may interleave.
//
// Every operation first asks the backend whether input can work at all; when it cannot (no X
// display, a Wayland-only session, ...) the operation sends nothing and fails with an Error of
// kind ErrorKind::unavailable whose text says why.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "input/input_types.hpp"
#include "input/keys.hpp"

namespace bc::input {

// How long a clicked key or a typed character stays down.
inline constexpr std::chrono::milliseconds key_hold{20};

// One notch of the mouse wheel in Windows wheel units (WHEEL_DELTA).
inline constexpr std::int32_t wheel_notch = 120;

// The primitive events of one platform. Calls may come from several threads at once; an
// implementation keeps its own state safe.
class InputBackend {
  public:
    virtual ~InputBackend() = default;

    // Succeeds when input can be synthesized; otherwise an Error of kind unavailable that says
    // why. Called at the start of every operation.
    virtual Result<void> ready() = 0;

    // Moves the pointer by a number of screen pixels from where it is now.
    virtual Result<void> move_pointer_by(std::int32_t delta_x, std::int32_t delta_y) = 0;

    virtual void button_down(MouseButton button) = 0;
    virtual void button_up(MouseButton button) = 0;

    // One wheel event in Windows wheel units: positive turns the wheel away from the user,
    // negative toward the user.
    virtual void wheel(std::int32_t delta) = 0;

    virtual void key_down(const Key& key) = 0;
    virtual void key_up(const Key& key) = 0;

    // A UTF-16 code unit typed as text, independent of the keyboard layout. A character beyond
    // the Basic Multilingual Plane arrives as the down events of its high and then its low
    // surrogate.
    virtual void unicode_down(char16_t unit) = 0;
    virtual void unicode_up(char16_t unit) = 0;

    virtual void pause(std::chrono::milliseconds duration) = 0;

    // Called once after an operation's last event. Undoes temporary state (such as keys remapped
    // for the characters just sent) and reports a failure that kept the events from arriving
    // (for example a lost display connection).
    virtual Result<void> finish() { return {}; }
};

// The process-wide backend of this platform, created on first use and shared by all callers.
std::shared_ptr<InputBackend> platform_input_backend();

// A new backend of this platform (the process normally uses platform_input_backend()).
std::unique_ptr<InputBackend> make_platform_input_backend();

// Moves the pointer by the deltas (screen pixels, neither scaled nor clamped here).
Result<void> move_pointer(InputBackend& backend, std::int32_t delta_x, std::int32_t delta_y);

// Clicks a button: down and at once up; a second time straight after when `double_click`.
Result<void> click_mouse(InputBackend& backend, MouseButton button, bool double_click);

// Turns the wheel by |amount| notches, at least 1, 3 when absent, in one event: `up` turns it
// toward the user (negative wheel data), `down` away from the user.
Result<void> scroll_wheel(InputBackend& backend, ScrollDirection direction,
                          std::optional<std::int32_t> amount);

// The wheel data that scroll_wheel sends.
std::int32_t scroll_wheel_delta(ScrollDirection direction, std::optional<std::int32_t> amount);

// Presses a key combination such as "ctrl+shift+t": the keys before the last go down in order,
// the last is clicked, then the others come up in reverse order. Fails (kind invalid_input) with
// "key combination is empty", "unsupported modifier: <part>" or "unsupported key: <part>",
// after releasing whatever it had pressed.
Result<void> press_key_combination(InputBackend& backend, std::string_view text);

// Types the text character by character, unchanged. Fails (kind invalid_input) before sending
// anything when the text is not valid UTF-8.
Result<void> type_text(InputBackend& backend, std::string_view text);

// Clicks the media key of the action.
Result<void> press_media_key(InputBackend& backend, MediaAction action);

}  // namespace bc::input
