/*
 * Covers the text helpers for MAC and IPv4 values, the broadcast lookup in a flat prefix list, and
 * adapter selection over AdapterRecord lists. Selection takes the first adapter that has an entry
 * for the local address, and reads the mask and broadcast from that entry. A live test then checks
 * that local_ipv4, network_details and list_adapters give well-formed answers on whatever machine
 * runs it.
 */
#include <gtest/gtest.h>

#include "system/network.hpp"
#include "system/network_adapters.hpp"

namespace bc {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(NetworkText, MacText) {
    struct Case {
        Bytes bytes;
        std::optional<std::string> text;
    };
    // Bytes become two-digit uppercase hex joined by colons. Only the first 8 bytes are used, and
    // an empty input gives nullopt.
    const Case cases[] = {
        {{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, "0A:1B:2C:3D:4E:5F"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "00:00:00:00:00:00"},
        {{0xff}, "FF"},
        {{1, 2, 3, 4, 5, 6, 7, 8}, "01:02:03:04:05:06:07:08"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "01:02:03:04:05:06:07:08"},  // at most 8 bytes
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mac_text(c.bytes), c.text);
    // Six bytes give 6 × 2 digits plus 5 colons, which is 17 characters.
    EXPECT_EQ(mac_text(Bytes{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f})->size(), 17u);
}

TEST(NetworkText, DottedQuad) {
    EXPECT_EQ(dotted_quad({192, 168, 1, 10}), "192.168.1.10");
    EXPECT_EQ(dotted_quad({0, 0, 0, 0}), "0.0.0.0");
    EXPECT_EQ(dotted_quad({255, 255, 240, 0}), "255.255.240.0");
    EXPECT_EQ(dotted_quad({10, 0, 7, 255}), "10.0.7.255");
}

TEST(BroadcastFromPrefixes, AddressAtPositionsOneModThree) {
    const Ipv4Bytes addr{192, 168, 1, 10};
    const Ipv4Bytes other{10, 0, 0, 5};
    using L = std::vector<Ipv4Bytes>;
    struct Case {
        const char* name;
        L prefixes;
        std::optional<Ipv4Bytes> broadcast;
    };
    const Case cases[] = {
        {"subnet, address, broadcast",
         {{192, 168, 1, 0}, addr, {192, 168, 1, 255}, {224, 0, 0, 0}, {255, 255, 255, 255}},
         Ipv4Bytes{192, 168, 1, 255}},
        {"second address group",
         {{10, 0, 0, 0}, other, {10, 255, 255, 255}, {192, 168, 1, 0}, addr, {192, 168, 1, 255}},
         Ipv4Bytes{192, 168, 1, 255}},
        {"address at position 0 does not count", {addr, {1, 1, 1, 1}, {2, 2, 2, 2}}, std::nullopt},
        {"address at position 2 does not count",
         {{192, 168, 1, 0}, other, addr, {3, 3, 3, 3}},
         std::nullopt},
        {"first match at position 1 mod 3 wins",
         {{192, 168, 1, 0}, addr, {192, 168, 1, 255}, {0, 0, 0, 0}, addr, {9, 9, 9, 9}},
         Ipv4Bytes{192, 168, 1, 255}},
        {"nothing follows the address", {{192, 168, 1, 0}, addr}, std::nullopt},
        {"not listed", {{192, 168, 1, 0}, other, {10, 255, 255, 255}}, std::nullopt},
        {"empty list", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(broadcast_from_prefixes(addr, c.prefixes), c.broadcast) << c.name;
    }
}

AdapterAddress v4(Ipv4Bytes a, std::optional<Ipv4Bytes> mask = std::nullopt,
                  std::optional<Ipv4Bytes> bcast = std::nullopt) {
    return AdapterAddress{a, mask, bcast};
}
// A default-constructed entry that never matches any of the local addresses used here.
const AdapterAddress kV6{};

TEST(SelectAdapter, FirstAdapterAndEntryWithTheAddress) {
    const Ipv4Bytes local{192, 168, 1, 10};
    // Loopback has no matching entry. Ethernet's first matching entry, with mask /24 and a
    // broadcast, wins over its later /16 entry and over the Wi-Fi adapter.
    const std::vector<AdapterRecord> adapters = {
        {"Loopback Pseudo-Interface 1", {}, {kV6, v4({127, 0, 0, 1}, Ipv4Bytes{255, 0, 0, 0})}},
        {"Ethernet",
         {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f},
         {kV6, v4({10, 0, 0, 2}, Ipv4Bytes{255, 0, 0, 0}),
          v4(local, Ipv4Bytes{255, 255, 255, 0}, Ipv4Bytes{192, 168, 1, 255}),
          v4(local, Ipv4Bytes{255, 255, 0, 0})}},
        {"Wi-Fi", {1, 2, 3, 4, 5, 6}, {v4(local, Ipv4Bytes{255, 255, 255, 128})}},
    };
    auto d = select_adapter(adapters, local);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->interface_name, "Ethernet");
    EXPECT_EQ(d->local_ip, "192.168.1.10");
    EXPECT_EQ(d->ping_address, "192.168.1.10");
    EXPECT_EQ(d->mac_address, "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(d->subnet_mask, "255.255.255.0");
    EXPECT_EQ(d->broadcast_address, "192.168.1.255");
    // The port is 9 whatever the adapter.
    EXPECT_EQ(d->wol_port, 9);
}

TEST(SelectAdapter, TunnelWithoutPhysicalAddressOrBroadcast) {
    const Ipv4Bytes local{10, 8, 0, 6};
    const std::vector<AdapterRecord> adapters = {
        {"Ethernet", {1, 2, 3, 4, 5, 6}, {v4({192, 168, 1, 10})}},
        {"VPN \xc3\xa9", {}, {kV6, v4(local)}},
    };
    auto d = select_adapter(adapters, local);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->interface_name, "VPN \xc3\xa9");
    EXPECT_EQ(d->local_ip, "10.8.0.6");
    EXPECT_EQ(d->ping_address, d->local_ip);
    EXPECT_EQ(d->mac_address, std::nullopt);
    EXPECT_EQ(d->subnet_mask, std::nullopt);
    EXPECT_EQ(d->broadcast_address, std::nullopt);
    EXPECT_EQ(d->wol_port, 9);
}

TEST(SelectAdapter, NoMatchIsAbsent) {
    const std::vector<AdapterRecord> adapters = {
        {"Ethernet", {1, 2, 3, 4, 5, 6}, {kV6, v4({192, 168, 1, 10})}},
        {"Empty", {}, {}},
    };
    // An address no entry holds, and an empty adapter list, both give nullopt.
    EXPECT_EQ(select_adapter(adapters, {192, 168, 1, 11}), std::nullopt);
    EXPECT_EQ(select_adapter({}, {192, 168, 1, 10}), std::nullopt);
}

bool is_dotted_quad(const std::string& s) {
    int parts = 0;
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find('.', i);
        if (j == std::string::npos)
            j = s.size();
        const std::string part = s.substr(i, j - i);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
            return false;
        for (char c : part) {
            if (c < '0' || c > '9')
                return false;
        }
        if (std::stoi(part) > 255)
            return false;
        ++parts;
        i = j + 1;
    }
    return parts == 4;
}

// The sandbox may have no default route: either answer is fine, but an answer must be well
// formed and the details must agree with it.
TEST(NetworkIdentity, LiveCallsAreWellFormed) {
    auto ip = local_ipv4();
    if (ip) {
        EXPECT_TRUE(is_dotted_quad(*ip)) << *ip;
    }
    auto d = network_details();
    if (d) {
        EXPECT_TRUE(is_dotted_quad(d->local_ip)) << d->local_ip;
        EXPECT_EQ(d->ping_address, d->local_ip);
        EXPECT_EQ(d->wol_port, 9);
        if (d->mac_address) {
            EXPECT_FALSE(d->mac_address->empty());
        }
        if (d->subnet_mask) {
            EXPECT_TRUE(is_dotted_quad(*d->subnet_mask));
        }
        if (d->broadcast_address) {
            EXPECT_TRUE(is_dotted_quad(*d->broadcast_address));
        }
    }
    // The adapter listing must succeed even when no default route exists.
    EXPECT_TRUE(list_adapters().has_value());
}

}  // namespace
}  // namespace bc
