/*
 * Checks how a received discovery datagram is turned into text and matched, and how the reply is
 * built. decode_utf8_lossy turns raw bytes into valid UTF-8, one U+FFFD per ill-formed unit. Only
 * the decoded payload is trimmed of Unicode White_Space before is_discovery_probe compares it
 * exactly with the configured message. make_discovery_reply takes config, optional interface
 * details and a fallback IP lookup. serialize_discovery_reply turns the result into JSON text, or
 * an error for text it cannot encode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/probe.hpp"

namespace bc {
namespace {

// A view over the string's bytes without copying; it is only valid while the string lives, which
// holds for every call here.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The UTF-8 form of U+FFFD that decoding puts in place of each ill-formed unit.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
    // A lead byte plus the continuation bytes still valid for it form one unit. "\xE2\x82z"
    // therefore gives one U+FFFD and then z. A lead whose next byte is outside its allowed range
    // stands alone: F0 80, ED A0, F4 90 and C0 yield one replacement per byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"belvoran", "belvoran"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x93\xB1", "\xF0\x9F\x93\xB1"},  // a 4-byte character stays
        {"\xFF", kFffd},
        {"a\xC3", "a" + kFffd},                               // cut short at the end
        {"\xE2\x82z", kFffd + "z"},                           // a cut 3-byte sequence is one unit
        {"\xF0\x80\x80\x80", kFffd + kFffd + kFffd + kFffd},  // overlong: every byte
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // a surrogate: every byte
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
        {"\xC0\xAF", kFffd + kFffd},
        {"\x80\x80", kFffd + kFffd},
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is kept as it is
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(decode_utf8_lossy(bytes(in)), out) << in;
}

// Trimming happens after decoding, so two-byte NEL is trimmed but a lone 0x85 becomes U+FFFD,
// which is not white space. The comparison is exact and case-sensitive. An empty or blank payload
// never matches this message.
TEST(ProbeMatch, TrimsUnicodeWhiteSpaceOnlyAndComparesExactly) {
    const std::string message = "belvoran:discover";
    struct Case {
        std::string payload;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"belvoran:discover", true},
        {"belvoran:discover\r\n", true},
        {"  belvoran:discover\t", true},
        {"\x0B\x0C belvoran:discover", true},
        {"\xC2\x85\xC2\xA0"
         "belvoran:discover\xE3\x80\x80",
         true},  // NEL, NBSP, ideographic
        {"\xE2\x80\xA8"
         "belvoran:discover\xE2\x80\x8A",
         true},                                           // line separator, hair space
        {"BELVORAN:DISCOVER", false},                     // case matters
        {std::string("belvoran:discover\0", 18), false},  // NUL is not white space
        {"\xE2\x80\x8B"
         "belvoran:discover",
         false},                           // zero-width space is not White_Space
        {"belvoran:discover\x85", false},  // a lone 0x85 byte is U+FFFD, not NEL
        {"belvoran: discover", false},
        {"belvoran:discover!", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_discovery_probe(bytes(c.payload), message), c.answered) << c.payload;
}

// Only the payload is trimmed, so a message with its own leading or trailing space can never be
// matched. A replacement character in the message can match an invalid byte in the payload, and an
// empty payload matches an empty message.
TEST(ProbeMatch, StoredTextIsNotTrimmedAndReplacementsCanMatch) {
    EXPECT_FALSE(is_discovery_probe(bytes(" belvoran:discover"), " belvoran:discover"));
    EXPECT_FALSE(is_discovery_probe(bytes("belvoran:discover "), "belvoran:discover "));
    EXPECT_TRUE(is_discovery_probe(bytes("x\xFF"), "x" + kFffd));
    EXPECT_TRUE(is_discovery_probe(bytes(""), ""));
}

// Trimming touches only the ends. An all-white-space string becomes empty, and é's bytes before
// the space survive. The predicate rejects NUL, U+180E and U+FEFF and accepts each listed code
// point.
TEST(ProbeMatch, TrimLeavesInnerSpaceAndHandlesAllWhiteSpace) {
    EXPECT_EQ(trim_unicode_white_space(" a b "), "a b");
    EXPECT_EQ(trim_unicode_white_space("\xE3\x80\x80\xE3\x80\x80"), "");
    EXPECT_EQ(trim_unicode_white_space("\xC3\xA9 "), "\xC3\xA9");
    EXPECT_FALSE(is_unicode_white_space(0));
    EXPECT_FALSE(is_unicode_white_space(0x180E));  // Mongolian vowel separator: no longer
    EXPECT_FALSE(is_unicode_white_space(0xFEFF));
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                       0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

// Builds interface details with the ping address set to the local address. Only the MAC is varied.
NetworkDetails details(std::optional<std::string> mac) {
    NetworkDetails d;
    d.interface_name = "eth0";
    d.local_ip = "192.168.1.23";
    d.mac_address = std::move(mac);
    d.ping_address = d.local_ip;
    return d;
}

// Members must appear in a fixed order. mac_address is left out when absent. Quotes are escaped
// and é is written as raw UTF-8. The port comes from the bind address.
TEST(DiscoveryReply, BytesAndMemberOrder) {
    AppConfig c;
    c.device_name = "Desk \"One\" \xC3\xA9";
    c.bind_address = "0.0.0.0:8080";
    int asked = 0;
    // Counts calls so the test can show the fallback is used only when no details are given.
    auto fallback = [&]() -> std::optional<std::string> {
        ++asked;
        return "10.0.0.5";
    };
    auto text = [&](const std::optional<NetworkDetails>& d) {
        auto r = serialize_discovery_reply(make_discovery_reply(c, d, fallback));
        EXPECT_TRUE(r);
        return r ? *r : std::string();
    };
    EXPECT_EQ(text(details("0A:1B:2C:3D:4E:5F")),
              "{\"device_name\":\"Desk \\\"One\\\" \xC3\xA9\",\"local_ip\":\"192.168.1.23\","
              "\"mac_address\":\"0A:1B:2C:3D:4E:5F\",\"api_port\":8080,\"version\":\"0.1.0\"}");
    EXPECT_EQ(asked, 0);  // the fallback is only asked without details
    EXPECT_EQ(text(details(std::nullopt)),
              "{\"device_name\":\"Desk \\\"One\\\" \xC3\xA9\",\"local_ip\":\"192.168.1.23\","
              "\"api_port\":8080,\"version\":\"0.1.0\"}");

    c.device_name = "pc";
    // 99999 is above 65535, and the reply carries 7777 instead.
    c.bind_address = "0.0.0.0:99999";  // not a port
    EXPECT_EQ(text(std::nullopt),
              R"({"device_name":"pc","local_ip":"10.0.0.5","api_port":7777,"version":"0.1.0"})");
    EXPECT_EQ(asked, 1);
    // With no details and a fallback that finds nothing, local_ip becomes 127.0.0.1.
    auto none = serialize_discovery_reply(
        make_discovery_reply(c, std::nullopt, [] { return std::optional<std::string>(); }));
    EXPECT_EQ(*none,
              R"({"device_name":"pc","local_ip":"127.0.0.1","api_port":7777,"version":"0.1.0"})");
}

// A device name with an invalid UTF-8 byte must make serialization fail with a non-empty error
// text.
TEST(DiscoveryReply, InvalidTextFailsToSerialize) {
    AppConfig c;
    c.device_name = "bad\xFF";
    auto r = serialize_discovery_reply(make_discovery_reply(c, std::nullopt, nullptr));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().text.empty());
}

}  // namespace
}  // namespace bc
