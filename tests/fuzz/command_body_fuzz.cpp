// Decodes arbitrary bytes as the JSON body of POST /v1/command and of POST /v1/wake. A decoded
// command must name itself, a decoded wake request's MAC must be read or refused as the
// Wake-on-LAN step does; an error must say why.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/command_request.hpp"
#include "system/wol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto command = bc::decode_command_request(text)) {
        if (bc::command_name(*command).empty())
            std::abort();
    } else if (command.error().description.empty()) {
        std::abort();
    }

    if (auto wake = bc::decode_wake_request(text)) {
        // Any string decodes as the MAC (an empty one too); the Wake-on-LAN step that follows
        // reads it, and either refuses it with its one error text or forms the packet.
        if (auto mac = bc::parse_mac(wake->mac)) {
            if (bc::magic_packet(*mac)[0] != 0xFF)
                std::abort();
        } else if (mac.error().text != "MAC address must contain exactly 12 hex digits") {
            std::abort();
        }
    } else if (wake.error().description.empty()) {
        std::abort();
    }
    return 0;
}
