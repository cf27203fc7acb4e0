#include "system/wol.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <exception>
#include <string>

namespace bc {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The system's own text with its number for a socket error; the resolver's message otherwise.
std::string error_text(const boost::system::error_code& ec) {
    if (ec.category() == asio::error::get_system_category())
        return os_error_text(ec.value());
    return ec.message();
}

}  // namespace

Result<MacAddress> parse_mac(std::string_view text) {
    MacAddress mac{};
    size_t digits = 0;
    for (char c : text) {
        int v = hex_value(c);
        if (v < 0)
            continue;
        if (digits == 12)
            return fail("MAC address must contain exactly 12 hex digits", ErrorKind::invalid_input);
        auto& byte = mac[digits / 2];
        byte = static_cast<std::uint8_t>(digits % 2 == 0 ? v << 4 : byte | v);
        ++digits;
    }
    if (digits != 12) {
        return fail("MAC address must contain exactly 12 hex digits", ErrorKind::invalid_input);
    }
    return mac;
}

MagicPacket magic_packet(const MacAddress& mac) {
    MagicPacket packet;
    for (size_t i = 0; i < 6; ++i)
        packet[i] = 0xFF;
    for (size_t k = 0; k < 16; ++k) {
        for (size_t i = 0; i < 6; ++i)
            packet[6 + 6 * k + i] = mac[i];
    }
    return packet;
}

Result<void> send_wake_packet(std::string_view mac_text, std::string_view host,
                              std::uint16_t port) {
    auto mac = parse_mac(mac_text);
    if (!mac)
        return fail(std::move(mac.error()));
    const MagicPacket packet = magic_packet(*mac);

    try {
        // The io_context also makes sure the socket library is initialised (Windows).
        asio::io_context io;
        boost::system::error_code ec;
        udp::socket socket(io);  // closed by its destructor on every path
        if (socket.open(udp::v4(), ec); ec)
            return fail(error_text(ec), ErrorKind::io);
        if (socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec); ec) {
            return fail(error_text(ec), ErrorKind::io);
        }
        if (socket.set_option(asio::socket_base::broadcast(true), ec); ec) {
            return fail(error_text(ec), ErrorKind::io);
        }

        udp::endpoint destination;
        const std::string host_text(host);
        auto literal = asio::ip::make_address_v4(host_text, ec);
        if (!ec) {
            destination = udp::endpoint(literal, port);
        } else {
            // IPv4 only: the socket is an IPv4 one, so a name whose first address is IPv6 must
            // still reach its IPv4 address. No "address configured" filter either: it would
            // refuse even "localhost" on a machine with only a loopback interface.
            udp::resolver resolver(io);
            auto results = resolver.resolve(udp::v4(), host_text, std::to_string(port),
                                            udp::resolver::numeric_service, ec);
            if (ec)
                return fail(error_text(ec), ErrorKind::io);
            if (results.empty()) {
                return fail(error_text(asio::error::host_not_found), ErrorKind::io);
            }
            destination = results.begin()->endpoint();
        }

        socket.send_to(asio::buffer(packet), destination, 0, ec);
        if (ec)
            return fail(error_text(ec), ErrorKind::io);
        return {};
    } catch (const std::exception& e) {
        // Only the io_context's own set-up can throw here (out of resources).
        return fail(e.what(), ErrorKind::io);
    }
}

}  // namespace bc
