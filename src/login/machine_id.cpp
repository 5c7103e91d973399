/*
 * Builds a 12-character id from a network adapter's hardware address, falling back to the host
 * name. GetMachineId gathers what the system reports, and MachineIdFrom then picks the id from its
 * arguments alone, without system calls.
 */
#include "login/machine_id.h"

#include <cstdio>
#include <cstring>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

std::string MachineIdFrom(const std::optional<std::array<uint8_t, 6>>& firstAdapter,
                          const std::string& computerName)
{
    if (!firstAdapter)
        return {};
    const auto& m = *firstAdapter;
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    std::string id(text);
    if (id != "000000000000")
        return id;
    // For example, "desk" becomes "desk00000000", and an empty name gives twelve zeros.
    id = computerName.substr(0, 12);
    id.resize(12, '0');
    return id;
}

std::string GetMachineId()
{
    // The first interface that is not the loopback and has a hardware address, as the
    // adapter list of other systems would name it.
    std::optional<std::array<uint8_t, 6>> first;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    bool any = false;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET
            || (a->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen != 6)
            continue;
        any = true;
        std::array<uint8_t, 6> mac{};
        std::memcpy(mac.data(), ll->sll_addr, 6);
        first = mac;
        break;
    }
    freeifaddrs(list);
    // All zeros send MachineIdFrom on to the host name; leaving nullopt here would give an empty
    // id instead.
    if (!any)
        first = std::array<uint8_t, 6>{}; // an adapter list without a usable adapter
    // The last byte stays zero because gethostname is not told about it, so a truncated name is
    // still terminated.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return MachineIdFrom(first, host);
}
