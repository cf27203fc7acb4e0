/*
 * Turns the adapter records that list_adapters fills into NetworkDetails. select_adapter finds the
 * first adapter holding the requested IPv4 address and formats its texts with dotted_quad and
 * mac_text. The Windows enumeration calls broadcast_from_prefixes beforehand to fill each entry's
 * broadcast address.
 */
#include "system/network_adapters.hpp"

#include <algorithm>

namespace bc {

std::string dotted_quad(const Ipv4Bytes& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

std::optional<std::string> mac_text(std::span<const std::uint8_t> physical_address) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // Longer hardware addresses are cut to 8 bytes, and reserve sizes the text exactly: 6 bytes
    // give 6 pairs and 5 colons, 17 characters.
    const size_t n = std::min<size_t>(physical_address.size(), 8);
    if (n == 0)
        return std::nullopt;
    std::string text;
    text.reserve(n * 3 - 1);
    for (size_t i = 0; i < n; ++i) {
        if (i)
            text += ':';
        text += digits[physical_address[i] >> 4];
        text += digits[physical_address[i] & 0x0F];
    }
    return text;
}

std::optional<Ipv4Bytes> broadcast_from_prefixes(const Ipv4Bytes& address,
                                                 std::span<const Ipv4Bytes> ipv4_prefixes) {
    // Only positions 1, 4, 7, ... are compared. With {subnet, address, broadcast}, a match at 1
    // yields entry 2, and the search stops at the first match even when nothing follows it.
    for (size_t p = 1; p < ipv4_prefixes.size(); p += 3) {
        if (ipv4_prefixes[p] != address)
            continue;
        if (p + 1 < ipv4_prefixes.size())
            return ipv4_prefixes[p + 1];
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<NetworkDetails> select_adapter(std::span<const AdapterRecord> adapters,
                                             const Ipv4Bytes& local) {
    for (const AdapterRecord& adapter : adapters) {
        for (const AdapterAddress& entry : adapter.addresses) {
            if (!entry.ipv4 || *entry.ipv4 != local)
                continue;
            NetworkDetails d;
            d.interface_name = adapter.friendly_name;
            d.local_ip = dotted_quad(*entry.ipv4);
            d.mac_address = mac_text(adapter.physical_address);
            if (entry.subnet_mask)
                d.subnet_mask = dotted_quad(*entry.subnet_mask);
            if (entry.broadcast)
                d.broadcast_address = dotted_quad(*entry.broadcast);
            // mac_address stays absent for an adapter without a hardware address; the ping target
            // is the local address itself.
            d.ping_address = d.local_ip;
            d.wol_port = 9;
            return d;
        }
    }
    return std::nullopt;
}

}  // namespace bc
