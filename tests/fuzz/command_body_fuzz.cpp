// Decodes arbitrary bytes as the JSON body of POST /v1/command and of POST /v1/wake. A decoded
// command must name itself; an error must say why.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/command_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto command = bc::decode_command_request(text)) {
        if (bc::command_name(*command).empty())
            std::abort();
    } else if (command.error().description.empty()) {
        std::abort();
    }

    if (auto wake = bc::decode_wake_request(text)) {
        if (wake->mac.empty())
            std::abort();
    } else if (wake.error().description.empty()) {
        std::abort();
    }
    return 0;
}
