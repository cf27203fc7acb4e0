/*
 * Builds the Windows adapter list from GetAdaptersAddresses, which fills one buffer with a linked
 * list of adapters. Each adapter carries its unicast addresses and, through
 * GAA_FLAG_INCLUDE_PREFIX, its prefix list. The IPv4 prefixes are gathered first, so that each
 * IPv4 unicast entry can take its broadcast address from them; its mask comes from the on-link
 * prefix length.
 */
#include <winsock2.h>
// after winsock2.h
#include <iphlpapi.h>
#include <netioapi.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/wide_windows.hpp"
#include "system/network_adapters.hpp"

namespace bc {

namespace {

Ipv4Bytes ipv4_bytes(const SOCKADDR* sa) {
    Ipv4Bytes b;
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(b.data(), &in->sin_addr, 4);
    return b;
}

bool is_ipv4(const SOCKET_ADDRESS& a) {
    // Requires a full sockaddr_in before ipv4_bytes reads its sin_addr.
    return a.lpSockaddr && a.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in)) &&
           a.lpSockaddr->sa_family == AF_INET;
}

}  // namespace

std::optional<std::vector<AdapterRecord>> list_adapters() {
    // The list can grow between the size query and the call: retry a few times with the size
    // the system asks for.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // On overflow the call writes the needed size into size. After four overflows rc is still
    // ERROR_BUFFER_OVERFLOW, and the function returns absent.
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // A system with no adapters gives an empty list, not a failure.
    if (rc == ERROR_NO_DATA)
        return std::vector<AdapterRecord>{};
    if (rc != NO_ERROR)
        return std::nullopt;

    std::vector<AdapterRecord> adapters;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        AdapterRecord record;
        if (a->FriendlyName)
            record.friendly_name = from_wide(a->FriendlyName);
        // Clamped to the MAX_ADAPTER_ADDRESS_LENGTH bytes the structure holds.
        const ULONG n = std::min<ULONG>(a->PhysicalAddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
        record.physical_address.assign(a->PhysicalAddress, a->PhysicalAddress + n);

        std::vector<Ipv4Bytes> prefixes;
        for (auto* p = a->FirstPrefix; p; p = p->Next) {
            if (is_ipv4(p->Address))
                prefixes.push_back(ipv4_bytes(p->Address.lpSockaddr));
        }

        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            AdapterAddress entry;
            if (is_ipv4(u->Address)) {
                entry.ipv4 = ipv4_bytes(u->Address.lpSockaddr);
                ULONG mask = 0;
                if (ConvertLengthToIpv4Mask(u->OnLinkPrefixLength, &mask) == NO_ERROR) {
                    Ipv4Bytes m;
                    std::memcpy(m.data(), &mask, 4);  // already in network order
                    entry.subnet_mask = m;
                }
                entry.broadcast = broadcast_from_prefixes(*entry.ipv4, prefixes);
            }
            // Non-IPv4 addresses are kept as empty entries, so the list keeps the system's order.
            record.addresses.push_back(entry);
        }
        adapters.push_back(std::move(record));
    }
    return adapters;
}

}  // namespace bc
