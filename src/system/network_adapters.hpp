#pragma once
// Plain records of the network adapters as the operating system lists them, and the portable
// rules that pick the adapter of an address and form its texts. The OS code only fills the
// records (network_windows.cpp, network_linux.cpp).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "system/network.hpp"

namespace bc {

using Ipv4Bytes = std::array<std::uint8_t, 4>;  // in network order: 192.168.1.10 = {192,168,1,10}

// One unicast address of an adapter, in the system's order.
struct AdapterAddress {
    std::optional<Ipv4Bytes> ipv4;  // absent for IPv6 and other families: they never match
    std::optional<Ipv4Bytes> subnet_mask;
    std::optional<Ipv4Bytes> broadcast;
};

struct AdapterRecord {
    std::string friendly_name;                   // UTF-8
    std::vector<std::uint8_t> physical_address;  // empty when the adapter has none
    std::vector<AdapterAddress> addresses;
};

// The adapters in the system's order; absent when the enumeration fails as a whole.
std::optional<std::vector<AdapterRecord>> list_adapters();

// "192.168.1.10".
std::string dotted_quad(const Ipv4Bytes& address);

// Upper-case hexadecimal byte pairs joined by ":" ("0A:1B:2C:3D:4E:5F"), at most the first 8
// bytes; absent for an empty address.
std::optional<std::string> mac_text(std::span<const std::uint8_t> physical_address);

// The subnet broadcast address from a Windows adapter's IPv4 prefix list (IPv4 entries only, in
// order). The list holds, for each address, the subnet, the address itself and the subnet
// broadcast address: the first entry at a position p with p % 3 == 1 that equals address is
// taken to be the address, and the entry at p + 1 its broadcast address. Absent when there is no
// such entry or nothing follows it.
std::optional<Ipv4Bytes> broadcast_from_prefixes(const Ipv4Bytes& address,
                                                 std::span<const Ipv4Bytes> ipv4_prefixes);

// The details of the first adapter, in order, with an IPv4 entry equal to local (the first such
// entry inside it); absent when none has one.
std::optional<NetworkDetails> select_adapter(std::span<const AdapterRecord> adapters,
                                             const Ipv4Bytes& local);

}  // namespace bc
