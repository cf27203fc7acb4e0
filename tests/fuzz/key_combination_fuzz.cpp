// Presses arbitrary key combinations on a recording backend. Whatever the text, every key that
// went down must have come up again by the end (success or failure), and a failure must say why.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "input/input.hpp"
#include "input/recording_backend.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bc::input::RecordingBackend backend;
    auto result = bc::input::press_key_combination(backend, text);
    if (!result && result.error().text.empty())
        std::abort();

    // Count how often each key is held: "key_down <key>" / "key_up <key>".
    std::map<std::string, int> held;
    for (const auto& event : backend.take()) {
        if (event.starts_with("key_down "))
            ++held[event.substr(9)];
        else if (event.starts_with("key_up ")) {
            if (--held[event.substr(7)] < 0)
                std::abort();  // released without having been pressed
        }
    }
    for (const auto& [key, count] : held) {
        if (count != 0)
            std::abort();  // left pressed
    }
    return 0;
}
