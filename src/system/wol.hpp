#pragma once
// Wake-on-LAN: the magic packet for a MAC address, sent once as a UDP datagram.

#include <array>
#include <cstdint>
#include <string_view>

#include "common/error.hpp"

namespace bc {

using MacAddress = std::array<std::uint8_t, 6>;
using MagicPacket = std::array<std::uint8_t, 102>;

// The destination a wake request gets when it names none.
inline constexpr std::string_view default_wake_host = "255.255.255.255";
inline constexpr std::uint16_t default_wake_port = 9;

// Keeps only the ASCII hexadecimal digits of text, in order ("00:11:22:33:44:55",
// "00-11-22-33-44-55", "0011.2233.4455", "001122334455" alike) and reads exactly 12 of them as
// six bytes; otherwise fails with "MAC address must contain exactly 12 hex digits".
Result<MacAddress> parse_mac(std::string_view text);

// Six 0xFF bytes, then the MAC sixteen times.
MagicPacket magic_packet(const MacAddress& mac);

// Parses mac, then sends its magic packet once from a UDP socket on 0.0.0.0:0 with broadcast
// allowed to host:port. host is an IPv4 literal or a name resolved to its first IPv4 address.
// Errors: the MAC text above, "<system message> (os error N)" for a socket failure, or the
// resolver's message. Synchronous and blocking (name resolution): call it from a blocking pool
// thread.
Result<void> send_wake_packet(std::string_view mac, std::string_view host, std::uint16_t port);

}  // namespace bc
