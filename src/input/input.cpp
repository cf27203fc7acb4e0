#include "input/input.hpp"

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "input/text.hpp"

namespace bc::input {
namespace {

// The largest whole number of notches whose wheel data fits the signed 32-bit field of a wheel
// event.
constexpr std::int64_t max_wheel_notches = std::numeric_limits<std::int32_t>::max() / wheel_notch;

void click_key(InputBackend& backend, const Key& key) {
    backend.key_down(key);
    backend.pause(key_hold);
    backend.key_up(key);
}

void release_in_reverse(InputBackend& backend, const std::vector<Key>& pressed) {
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
        backend.key_up(*it);
}

// Runs the events of one operation between the readiness check and finish().
template <class Events>
Result<void> run(InputBackend& backend, Events&& events) {
    if (auto ready = backend.ready(); !ready)
        return ready;
    Result<void> result = events();
    Result<void> finished = backend.finish();
    if (!result)
        return result;
    return finished;
}

Result<void> combination(InputBackend& backend, std::string_view text) {
    if (text.find('+') == std::string_view::npos) {
        const auto key = resolve_key_name(text);
        if (!key)
            return fail("unsupported key: " + std::string(text), ErrorKind::invalid_input);
        click_key(backend, *key);
        return {};
    }

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const auto part = strip_white_space(text.substr(start, plus - start));
        if (!part.empty())
            parts.push_back(part);
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    if (parts.empty())
        return fail("key combination is empty", ErrorKind::invalid_input);

    std::vector<Key> pressed;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const auto key = resolve_key_name(parts[i]);
        if (!key) {
            release_in_reverse(backend, pressed);
            return fail(std::string(last ? "unsupported key: " : "unsupported modifier: ") +
                            std::string(parts[i]),
                        ErrorKind::invalid_input);
        }
        if (last) {
            click_key(backend, *key);
        } else {
            backend.key_down(*key);
            pressed.push_back(*key);
        }
    }
    release_in_reverse(backend, pressed);
    return {};
}

}  // namespace

std::shared_ptr<InputBackend> platform_input_backend() {
    static const std::shared_ptr<InputBackend> backend = make_platform_input_backend();
    return backend;
}

Result<void> move_pointer(InputBackend& backend, std::int32_t delta_x, std::int32_t delta_y) {
    return run(backend, [&] { return backend.move_pointer_by(delta_x, delta_y); });
}

Result<void> click_mouse(InputBackend& backend, MouseButton button, bool double_click) {
    return run(backend, [&]() -> Result<void> {
        for (int i = 0; i < (double_click ? 2 : 1); ++i) {
            backend.button_down(button);
            backend.button_up(button);
        }
        return {};
    });
}

std::int32_t scroll_wheel_delta(ScrollDirection direction, std::optional<std::int32_t> amount) {
    std::int64_t notches = 3;
    if (amount) {
        // The magnitude of the most negative amount does not fit; it counts as one notch.
        notches = *amount == std::numeric_limits<std::int32_t>::min()
                      ? 1
                      : std::max<std::int64_t>(1, std::llabs(*amount));
    }
    // One event carries the whole turn; its wheel data is a signed 32-bit value, so a turn too
    // large for it is sent as the largest turn that fits rather than wrapping around.
    notches = std::min(notches, max_wheel_notches);
    const auto delta = static_cast<std::int32_t>(notches * wheel_notch);
    return direction == ScrollDirection::up ? -delta : delta;
}

Result<void> scroll_wheel(InputBackend& backend, ScrollDirection direction,
                          std::optional<std::int32_t> amount) {
    return run(backend, [&]() -> Result<void> {
        backend.wheel(scroll_wheel_delta(direction, amount));
        return {};
    });
}

Result<void> press_key_combination(InputBackend& backend, std::string_view text) {
    return run(backend, [&] { return combination(backend, text); });
}

Result<void> type_text(InputBackend& backend, std::string_view text) {
    return run(backend, [&]() -> Result<void> {
        const auto chars = decode_utf8(text);
        if (!chars)
            return fail("text is not valid UTF-8", ErrorKind::invalid_input);
        for (const char32_t c : *chars) {
            char16_t units[2];
            if (to_utf16(c, units) == 1) {
                backend.unicode_down(units[0]);
                backend.pause(key_hold);
                backend.unicode_up(units[0]);
            } else {
                backend.unicode_down(units[0]);
                backend.unicode_down(units[1]);
            }
        }
        return {};
    });
}

Result<void> press_media_key(InputBackend& backend, MediaAction action) {
    return press_key_combination(backend, media_key_name(action));
}

}  // namespace bc::input
