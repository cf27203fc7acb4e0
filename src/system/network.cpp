#include "system/network.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <exception>

#include "system/network_adapters.hpp"

namespace bc {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

// Any public address reached through the default route serves: connecting a UDP socket only
// makes the system choose the outgoing interface and source address; nothing is sent to it.
constexpr asio::ip::address_v4::bytes_type kRouteProbe = {8, 8, 8, 8};
constexpr unsigned short kRouteProbePort = 80;

}  // namespace

std::optional<std::string> local_ipv4() {
    try {
        asio::io_context io;  // also initialises the socket library (Windows)
        boost::system::error_code ec;
        udp::socket socket(io);  // closed by its destructor on every path
        if (socket.open(udp::v4(), ec); ec)
            return std::nullopt;
        if (socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec); ec) {
            return std::nullopt;
        }
        if (socket.connect(udp::endpoint(asio::ip::address_v4(kRouteProbe), kRouteProbePort), ec);
            ec) {
            return std::nullopt;
        }
        udp::endpoint local = socket.local_endpoint(ec);
        if (ec || !local.address().is_v4())
            return std::nullopt;
        return local.address().to_v4().to_string();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<NetworkDetails> network_details() {
    auto text = local_ipv4();
    if (!text)
        return std::nullopt;
    boost::system::error_code ec;
    auto address = asio::ip::make_address_v4(*text, ec);
    if (ec)
        return std::nullopt;
    auto adapters = list_adapters();
    if (!adapters)
        return std::nullopt;
    return select_adapter(*adapters, address.to_bytes());
}

}  // namespace bc
