#pragma once
// Backends that send nothing to the system: RecordingBackend writes each primitive event as a
// line of text (for tests and benchmarks), UnavailableBackend refuses every operation.

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "input/input.hpp"

namespace bc::input {

// Events read "move 5 -3", "button_down left", "wheel -360", "key_down ctrl",
// "key_up U+0074", "unicode_down U+D83D", "pause 20". Pauses are recorded, not slept.
class RecordingBackend : public InputBackend {
  public:
    Result<void> ready() override { return {}; }

    Result<void> move_pointer_by(std::int32_t delta_x, std::int32_t delta_y) override {
        add("move " + std::to_string(delta_x) + " " + std::to_string(delta_y));
        return {};
    }
    void button_down(MouseButton button) override { add("button_down " + name(button)); }
    void button_up(MouseButton button) override { add("button_up " + name(button)); }
    void wheel(std::int32_t delta) override { add("wheel " + std::to_string(delta)); }
    void key_down(const Key& key) override { add("key_down " + describe(key)); }
    void key_up(const Key& key) override { add("key_up " + describe(key)); }
    void unicode_down(char16_t unit) override { add("unicode_down " + unit_text(unit)); }
    void unicode_up(char16_t unit) override { add("unicode_up " + unit_text(unit)); }
    void pause(std::chrono::milliseconds duration) override {
        add("pause " + std::to_string(duration.count()));
    }

    // The events so far, and clears them.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

  private:
    static std::string name(MouseButton button) {
        switch (button) {
            case MouseButton::left:
                return "left";
            case MouseButton::right:
                return "right";
            case MouseButton::middle:
                return "middle";
        }
        return "?";
    }
    static std::string unit_text(char16_t unit) {
        char text[16];
        std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(unit));
        return text;
    }
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    std::mutex mutex_;
    std::vector<std::string> events_;
};

// A platform where input cannot work: every operation fails with this text (kind unavailable).
class UnavailableBackend : public InputBackend {
  public:
    explicit UnavailableBackend(std::string why) : why_(std::move(why)) {}

    Result<void> ready() override { return fail(why_, ErrorKind::unavailable); }
    Result<void> move_pointer_by(std::int32_t, std::int32_t) override { return ready(); }
    void button_down(MouseButton) override {}
    void button_up(MouseButton) override {}
    void wheel(std::int32_t) override {}
    void key_down(const Key&) override {}
    void key_up(const Key&) override {}
    void unicode_down(char16_t) override {}
    void unicode_up(char16_t) override {}
    void pause(std::chrono::milliseconds) override {}

  private:
    std::string why_;
};

}  // namespace bc::input
