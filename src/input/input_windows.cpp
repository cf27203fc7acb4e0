#include "input/input_windows.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>

#include "input/text.hpp"

namespace bc::input {
namespace {

INPUT keyboard_input(WORD virtual_key, WORD scan, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key;
    input.ki.wScan = scan;
    input.ki.dwFlags = flags;
    return input;
}

INPUT mouse_input(DWORD flags, DWORD data) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.mouseData = data;
    input.mi.dwFlags = flags;
    return input;
}

int clamp_to_int(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

class WindowsInputBackend final : public InputBackend {
  public:
    explicit WindowsInputBackend(InputSender send) : send_(std::move(send)) {}

    Result<void> ready() override { return {}; }

    Result<void> move_pointer_by(std::int32_t delta_x, std::int32_t delta_y) override {
        POINT at{};
        if (!GetCursorPos(&at))
            at = POINT{0, 0};
        if (!SetCursorPos(clamp_to_int(std::int64_t{at.x} + delta_x),
                          clamp_to_int(std::int64_t{at.y} + delta_y))) {
            return fail("failed to set the pointer position: " +
                            os_error_text(static_cast<int>(GetLastError())),
                        ErrorKind::io);
        }
        return {};
    }

    void button_down(MouseButton button) override { send(button_input(button, false)); }
    void button_up(MouseButton button) override { send(button_input(button, true)); }
    void wheel(std::int32_t delta) override { send(wheel_input(delta)); }

    void key_down(const Key& key) override { send_key(key, false); }
    void key_up(const Key& key) override { send_key(key, true); }

    void unicode_down(char16_t unit) override { send(unicode_input(unit, false)); }
    void unicode_up(char16_t unit) override { send(unicode_input(unit, true)); }

    void pause(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }

  private:
    void send_key(const Key& key, bool up) {
        if (const NamedKey* named = key.as_named()) {
            send(named_key_input(*named, up));
        } else {
            for (const INPUT& input : character_key_inputs(*key.as_character(), up))
                send(input);
        }
    }

    // One input per call; a call the system rejects is not reported.
    void send(const INPUT& input) {
        if (send_) {
            send_(input);
        } else {
            INPUT copy = input;
            SendInput(1, &copy, sizeof(INPUT));
        }
    }

    InputSender send_;
};

}  // namespace

INPUT named_key_input(NamedKey key, bool up) {
    return keyboard_input(virtual_key_code(key), 0, up ? KEYEVENTF_KEYUP : 0);
}

std::vector<INPUT> character_key_inputs(char32_t c, bool up) {
    char16_t units[2];
    const int count = to_utf16(c, units);
    std::vector<INPUT> inputs;
    for (int i = 0; i < count; ++i) {
        // The layout's key for the unit: virtual-key code in the low byte, shift state in the
        // high byte; the whole value goes to MapVirtualKeyW for the scan code.
        const SHORT key = VkKeyScanW(static_cast<WCHAR>(units[i]));
        const UINT scan =
            MapVirtualKeyW(static_cast<UINT>(static_cast<std::uint16_t>(key)), MAPVK_VK_TO_VSC);
        inputs.push_back(keyboard_input(0, static_cast<WORD>(scan),
                                        KEYEVENTF_SCANCODE | (up ? KEYEVENTF_KEYUP : 0)));
    }
    return inputs;
}

INPUT unicode_input(char16_t unit, bool up) {
    return keyboard_input(0, static_cast<WORD>(unit),
                          KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0));
}

INPUT button_input(MouseButton button, bool up) {
    switch (button) {
        case MouseButton::left:
            return mouse_input(up ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_LEFTDOWN, 0);
        case MouseButton::right:
            return mouse_input(up ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_RIGHTDOWN, 0);
        case MouseButton::middle:
            return mouse_input(up ? MOUSEEVENTF_MIDDLEUP : MOUSEEVENTF_MIDDLEDOWN, 0);
    }
    return mouse_input(0, 0);
}

INPUT wheel_input(std::int32_t delta) {
    return mouse_input(MOUSEEVENTF_WHEEL, static_cast<DWORD>(delta));
}

std::unique_ptr<InputBackend> make_windows_input_backend(InputSender send) {
    return std::make_unique<WindowsInputBackend>(std::move(send));
}

std::unique_ptr<InputBackend> make_platform_input_backend() {
    return make_windows_input_backend();
}

}  // namespace bc::input
