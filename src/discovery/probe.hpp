#pragma once
// The pure parts of UDP discovery: recognising a probe and building the reply. No sockets here,
// so tests and the fuzz target call them directly.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "system/network.hpp"

namespace bc {

// The receive buffer: a longer datagram is not answered.
inline constexpr std::size_t kDiscoveryDatagramLimit = 1024;

// UTF-8 text with every invalid sequence replaced by U+FFFD, one replacement per maximal
// ill-formed subpart (the Unicode recommendation, also the WHATWG decoder's behaviour).
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// Whether a code point has the Unicode White_Space property (space, TAB, LF, VT, FF, CR, NEL,
// NBSP, the Unicode spaces and separators). NUL is not white space.
bool is_unicode_white_space(char32_t c);

// Valid UTF-8 with leading and trailing White_Space characters removed.
std::string_view trim_unicode_white_space(std::string_view utf8);

// True when the payload, decoded as UTF-8 (invalid sequences replaced) and trimmed of White_Space,
// equals `message` byte for byte. The stored message is not trimmed, so one with surrounding
// spaces never matches.
bool is_discovery_probe(std::span<const std::uint8_t> payload, std::string_view message);

struct DiscoveryReply {
    std::string device_name;
    std::string local_ip;
    std::optional<std::string> mac_address;  // key left out when absent
    std::uint16_t api_port = kDefaultApiPort;
    std::string version{kVersion};
};

// The reply for a configuration: local_ip from the adapter details, else from `fallback_ip`
// (local_ipv4 in the program, asked only when there are no details), else "127.0.0.1".
DiscoveryReply make_discovery_reply(const AppConfig& config,
                                    const std::optional<NetworkDetails>& details,
                                    const std::function<std::optional<std::string>()>& fallback_ip);

// Compact JSON, keys in the order device_name, local_ip, mac_address, api_port, version. Fails
// when a text is not valid UTF-8.
Result<std::string> serialize_discovery_reply(const DiscoveryReply& reply);

}  // namespace bc
