#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <string>

#include "system/wol.hpp"

namespace bc {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr MacAddress kMac = {0x00, 0x11, 0x22, 0xAA, 0xbb, 0xCC};

TEST(ParseMac, AcceptsAnySeparatorsAndCase) {
    for (const char* text :
         {"00:11:22:AA:BB:CC", "00-11-22-aa-bb-cc", "0011.22aa.bbcc", "001122aabbcc",
          " 00 11 22 Aa bB cC ", "00:11:22:AA:GBB:CC",  // G is dropped like any other non-digit
          "mq=0011:22;aabbcc!"}) {
        auto mac = parse_mac(text);
        ASSERT_TRUE(mac) << text;
        EXPECT_EQ(*mac, kMac) << text;
    }
}

TEST(ParseMac, RejectsAnyOtherDigitCount) {
    for (const char* text : {"", "::::", "00:11:22:AA:BB:C", "00:11:22:AA:BB:CC:D",
                             "00:11:22:AA:BB:CC:DD", "0x001122aabbcc", "00:11:22:33:44:55:66:77"}) {
        auto mac = parse_mac(text);
        ASSERT_FALSE(mac) << text;
        EXPECT_EQ(mac.error().text, "MAC address must contain exactly 12 hex digits") << text;
    }
}

TEST(MagicPacket, SixFfThenSixteenCopiesInWrittenOrder) {
    const MagicPacket p = magic_packet(kMac);
    ASSERT_EQ(p.size(), 102u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(p[i], 0xFF) << i;
    for (size_t k = 0; k < 16; ++k) {
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(p[6 + 6 * k + i], kMac[i]) << k << "," << i;
    }
}

TEST(WakeDefaults, LimitedBroadcastPortNine) {
    EXPECT_EQ(default_wake_host, "255.255.255.255");
    EXPECT_EQ(default_wake_port, 9);
}

// A UDP socket on 127.0.0.1 that the tests send their packets to.
class LoopbackReceiver {
  public:
    LoopbackReceiver() : socket_(io_, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {}
    std::uint16_t port() const { return socket_.local_endpoint().port(); }

    // The next datagram; blocks until one arrives (the senders are synchronous).
    std::string receive() {
        std::string buf(2048, '\0');
        udp::endpoint from;
        size_t n = socket_.receive_from(asio::buffer(buf), from);
        buf.resize(n);
        return buf;
    }

  private:
    asio::io_context io_;
    udp::socket socket_;
};

std::string packet_bytes(const MacAddress& mac) {
    const MagicPacket p = magic_packet(mac);
    return std::string(p.begin(), p.end());
}

TEST(SendWakePacket, ArrivesOnLoopbackByLiteralAndByName) {
    LoopbackReceiver rx;
    ASSERT_TRUE(send_wake_packet("00-11-22-aa-bb-cc", "127.0.0.1", rx.port()));
    EXPECT_EQ(rx.receive(), packet_bytes(kMac));

    // "localhost" resolves through the system resolver (the hosts file) to its IPv4 address,
    // even where the first address of the name is ::1.
    auto r = send_wake_packet("0a1b2c3d4e5f", "localhost", rx.port());
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(rx.receive(), packet_bytes({0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}));
}

TEST(SendWakePacket, BadMacSendsNothing) {
    LoopbackReceiver rx;
    auto r = send_wake_packet("00:11:22:33:44", "127.0.0.1", rx.port());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "MAC address must contain exactly 12 hex digits");
    // The first datagram to arrive is the one sent after the refusal.
    ASSERT_TRUE(send_wake_packet("00:11:22:aa:bb:cc", "127.0.0.1", rx.port()));
    EXPECT_EQ(rx.receive(), packet_bytes(kMac));
}

TEST(SendWakePacket, UnresolvableHostGivesResolverError) {
    // A label longer than 63 characters is refused by the resolver itself, before any query
    // could leave the machine.
    const std::string host = std::string(64, 'a') + ".invalid";
    auto r = send_wake_packet("001122aabbcc", host, 9);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_NE(r.error().text, "MAC address must contain exactly 12 hex digits");
}

TEST(SendWakePacket, SocketErrorGivesOsErrorText) {
    // Port 0 is no valid destination: the send itself fails.
    auto r = send_wake_packet("001122aabbcc", "127.0.0.1", 0);
    ASSERT_FALSE(r);
    const std::string& text = r.error().text;
    EXPECT_NE(text.find(" (os error "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(")")) << text;
}

}  // namespace
}  // namespace bc
