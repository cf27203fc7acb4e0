/*
 * Builds the Linux adapter list from getifaddrs, which yields one entry per interface and address.
 * Entries are grouped by interface name into AdapterRecords, each created on first sight, so
 * adapters keep the order of their first entry. Hardware entries set the physical address, IPv4
 * entries add an address with its mask and broadcast, and other families add an empty placeholder.
 * A final pass gives alias labels their base interface's hardware address.
 */
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "system/network_adapters.hpp"

namespace bc {

namespace {

Ipv4Bytes ipv4_bytes(const sockaddr* sa) {
    Ipv4Bytes b;
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(b.data(), &in->sin_addr, 4);
    return b;
}

AdapterRecord& adapter_named(std::vector<AdapterRecord>& adapters, const char* name) {
    // A linear search by name that appends a record only when none matches, so each name yields
    // one record.
    auto it = std::find_if(adapters.begin(), adapters.end(),
                           [&](const AdapterRecord& a) { return a.friendly_name == name; });
    if (it != adapters.end())
        return *it;
    adapters.push_back(AdapterRecord{name, {}, {}});
    return adapters.back();
}

}  // namespace

// getifaddrs lists one entry per interface and address: AF_PACKET entries carry the hardware
// address, AF_INET entries an IPv4 address with its netmask and (on broadcast-capable links)
// broadcast address. Adapters keep the order of their first entry.
std::optional<std::vector<AdapterRecord>> list_adapters() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0)
        return std::nullopt;
    // Frees the list on every return path, after names and addresses have been copied out.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);

    std::vector<AdapterRecord> adapters;
    for (const ifaddrs* ifa = list.get(); ifa; ifa = ifa->ifa_next) {
        if (ifa->ifa_name == nullptr)
            continue;
        // Looked up before the address check, so an interface with no address still gets its
        // record in order.
        AdapterRecord& adapter = adapter_named(adapters, ifa->ifa_name);
        if (ifa->ifa_addr == nullptr)
            continue;
        switch (ifa->ifa_addr->sa_family) {
            case AF_PACKET: {
                const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
                // sll_halen is clamped to the size of the sll_addr array.
                const size_t n = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
                adapter.physical_address.assign(ll->sll_addr, ll->sll_addr + n);
                break;
            }
            case AF_INET: {
                AdapterAddress entry;
                entry.ipv4 = ipv4_bytes(ifa->ifa_addr);
                if (ifa->ifa_netmask)
                    entry.subnet_mask = ipv4_bytes(ifa->ifa_netmask);
                // A link without IFF_BROADCAST, or without an IPv4 broadcast address, leaves the
                // broadcast absent.
                if ((ifa->ifa_flags & IFF_BROADCAST) && ifa->ifa_broadaddr &&
                    ifa->ifa_broadaddr->sa_family == AF_INET) {
                    entry.broadcast = ipv4_bytes(ifa->ifa_broadaddr);
                }
                adapter.addresses.push_back(entry);
                break;
            }
            default:
                adapter.addresses.push_back(AdapterAddress{});  // IPv6 and others never match
                break;
        }
    }

    // An alias label ("eth0:1") carries no hardware entry of its own: use its interface's.
    for (AdapterRecord& adapter : adapters) {
        // Example: "eth0:1" without its own hardware entry takes the address of "eth0"; with no
        // "eth0" record it stays empty.
        if (!adapter.physical_address.empty())
            continue;
        const auto colon = adapter.friendly_name.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string base = adapter.friendly_name.substr(0, colon);
        for (const AdapterRecord& other : adapters) {
            if (other.friendly_name == base) {
                adapter.physical_address = other.physical_address;
                break;
            }
        }
    }
    return adapters;
}

}  // namespace bc
