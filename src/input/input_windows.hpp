#pragma once
// The Windows input backend: SendInput with one input per call, GetCursorPos/SetCursorPos for
// pointer moves, VkKeyScanW and MapVirtualKeyW for character keys, KEYEVENTF_UNICODE for text.

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include "input/input.hpp"

namespace bc::input {

// Receives each input record instead of SendInput (tests).
using InputSender = std::function<void(const INPUT&)>;

// A backend that hands every input to SendInput, or to `send` when one is given.
std::unique_ptr<InputBackend> make_windows_input_backend(InputSender send = {});

// The records the backend sends.
INPUT named_key_input(NamedKey key, bool up);
std::vector<INPUT> character_key_inputs(char32_t c, bool up);  // one per UTF-16 unit
INPUT unicode_input(char16_t unit, bool up);
INPUT button_input(MouseButton button, bool up);
INPUT wheel_input(std::int32_t delta);

}  // namespace bc::input
