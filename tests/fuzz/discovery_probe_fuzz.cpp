// Matches arbitrary datagrams against the probe message. The first byte splits the input: the
// message length, then the message, then the datagram. An exact copy of the message always
// matches; whatever is decoded is valid UTF-8.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "discovery/probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t message_size = std::min<std::size_t>(data[0], size - 1);
    const std::string_view message(reinterpret_cast<const char*>(data + 1), message_size);
    const std::span<const std::uint8_t> payload(data + 1 + message_size, size - 1 - message_size);

    (void)bc::is_discovery_probe(payload, message);
    (void)bc::is_discovery_probe(payload, bc::kDefaultDiscoveryMessage);

    const std::string decoded = bc::decode_utf8_lossy(payload);
    const std::string_view trimmed = bc::trim_unicode_white_space(decoded);
    if (trimmed.size() > decoded.size())
        std::abort();

    // A message made of valid, untrimmed text matches itself sent as a datagram.
    const std::string message_text = bc::decode_utf8_lossy(
        {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
    if (!message_text.empty() && bc::trim_unicode_white_space(message_text) == message_text) {
        const std::span<const std::uint8_t> exact(
            reinterpret_cast<const std::uint8_t*>(message_text.data()), message_text.size());
        if (!bc::is_discovery_probe(exact, message_text))
            std::abort();
    }

    bc::DiscoveryReply reply;
    reply.device_name = decoded;
    reply.local_ip = "127.0.0.1";
    if (!bc::serialize_discovery_reply(reply))
        std::abort();  // the lossy decoder's output is always valid UTF-8
    return 0;
}
