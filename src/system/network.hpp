#pragma once
// The computer's network identity: the IPv4 address it uses for outbound traffic and the adapter
// that carries it. Asked of the operating system at every call; nothing is cached.

#include <cstdint>
#include <optional>
#include <string>

namespace bc {

struct NetworkDetails {
    std::string interface_name;  // the adapter's friendly name (Linux: the interface name)
    std::string local_ip;        // dotted quad
    std::optional<std::string> mac_address;        // "0A:1B:2C:3D:4E:5F"; absent without one
    std::optional<std::string> subnet_mask;        // dotted quad
    std::optional<std::string> broadcast_address;  // dotted quad
    std::string ping_address;                      // always local_ip
    std::uint16_t wol_port = 9;                    // always 9
};

// The source address the routing table picks for a public IPv4 destination, found by
// connecting a UDP socket (nothing is sent). Absent without an IPv4 route. Never logs or throws;
// callable from any thread.
std::optional<std::string> local_ipv4();

// The adapter holding local_ipv4(): the first in the system's order with that IPv4 address.
// Absent when there is no address, the enumeration fails or no adapter matches.
std::optional<NetworkDetails> network_details();

}  // namespace bc
