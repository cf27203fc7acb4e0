/*
 * Recognises a discovery probe and builds the reply. Payload bytes are decoded leniently into
 * valid UTF-8, trimmed of Unicode white space at both ends, and compared byte for byte with the
 * expected message. The trimming decodes characters with decode_at, which only works on valid
 * text, so it depends on the lossy decode running first. The reply is serialized as JSON with a
 * fixed key order.
 */
#include "discovery/probe.hpp"

#include <exception>

#include <nlohmann/json.hpp>

namespace bc {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Decodes one well-formed sequence of valid UTF-8 at `i` (the text is known to be valid).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) {
        len = 1;
        return c;
    }
    if (c < 0xE0) {
        len = 2;
        return (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    }
    if (c < 0xF0) {
        len = 3;
        return (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    }
    len = 4;
    return (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
           (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

}  // namespace

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = bytes[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len;
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;  // no overlong forms
            if (c == 0xED)
                hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;  // no overlong forms
            if (c == 0xF4)
                hi = 0x8F;  // nothing above U+10FFFF
        } else {
            // This covers lead bytes 80–C1 and F5–FF, each replaced on its own.
            out += kReplacement;  // a continuation byte or a byte that never starts a sequence
            ++i;
            continue;
        }
        // The longest prefix that could still begin a valid sequence is replaced as one unit.
        std::size_t k = 1;
        while (k < len && i + k < n) {
            const std::uint8_t b = bytes[i + k];
            const bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
            if (!ok)
                break;
            ++k;
        }
        if (k == len) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
        } else {
            out += kReplacement;
        }
        // k is at least 1, so the loop always advances.
        i += k;
    }
    return out;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t len;
        if (!is_unicode_white_space(decode_at(s, start, len)))
            break;
        start += len;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back to the first byte of the last character.
        std::size_t first = end - 1;
        // Continuation bytes have the form 10xxxxxx; stepping over them finds the lead byte of the
        // last character without passing start.
        while (first > start && (static_cast<unsigned char>(s[first]) & 0xC0) == 0x80)
            --first;
        std::size_t len;
        if (!is_unicode_white_space(decode_at(s, first, len)))
            break;
        end = first;
    }
    // Text made only of white space leaves start at the end and returns an empty view.
    return s.substr(start, end - start);
}

bool is_discovery_probe(std::span<const std::uint8_t> payload, std::string_view message) {
    const std::string text = decode_utf8_lossy(payload);
    return trim_unicode_white_space(text) == message;
}

DiscoveryReply make_discovery_reply(
    const AppConfig& config, const std::optional<NetworkDetails>& details,
    const std::function<std::optional<std::string>()>& fallback_ip) {
    DiscoveryReply reply;
    reply.device_name = config.device_name;
    if (details) {
        reply.local_ip = details->local_ip;
        reply.mac_address = details->mac_address;
    } else if (auto ip = fallback_ip ? fallback_ip() : std::nullopt) {
        reply.local_ip = *ip;
    } else {
        reply.local_ip = "127.0.0.1";
    }
    reply.api_port = api_port(config);
    return reply;
}

Result<std::string> serialize_discovery_reply(const DiscoveryReply& reply) {
    // ordered_json keeps keys in insertion order; mac_address is left out when absent.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["device_name"] = reply.device_name;
    json["local_ip"] = reply.local_ip;
    if (reply.mac_address)
        json["mac_address"] = *reply.mac_address;
    json["api_port"] = reply.api_port;
    json["version"] = reply.version;
    try {
        // dump throws on strings that are not valid UTF-8, such as a bad device name; that becomes
        // an error of kind json.
        return json.dump();
    } catch (const std::exception& e) {
        return fail(e.what(), ErrorKind::json);
    }
}

}  // namespace bc
