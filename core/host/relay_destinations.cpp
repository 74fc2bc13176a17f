/*
 * Decides whether the relay may connect to an IPv4 address and port under the RELAY_ALLOW setting,
 * and limits how often refusals are logged. RelayDestinationAllowed splits the setting into
 * entries and asks EntryAdmits of each. RelayRefusalLog keeps the last log time for each address
 * and port under its own mutex.
 */
#include "relay_destinations.h"

#include <cstdlib>
#include <cstring>

#include "config/log.h"
#include "remote/rc_allow_list.h"

namespace {

IpAddress Ipv4(std::uint32_t networkOrder) {
    IpAddress address;
    // The address is already in network byte order, so copying its bytes as they lie puts the
    // first octet in bytes[0], which IsLoopback reads.
    std::memcpy(address.bytes.data(), &networkOrder, 4);
    return address;
}

bool IsLoopback(const IpAddress& address) { return address.bytes[0] == 127; }

// One entry: a network with an optional ":port" after it.
bool EntryAdmits(const std::string& entry, const IpAddress& address, std::uint16_t port) {
    std::string network = entry;
    long wanted = -1;
    if (const std::size_t colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) {
        network = entry.substr(0, colon);
        char* end = nullptr;
        wanted = std::strtol(entry.c_str() + colon + 1, &end, 10);
        if (*end != '\0' || wanted < 1 || wanted > 65535) return false;
    }
    IpNetwork parsed;
    return ParseIpNetwork(network, parsed) && NetworkContains(parsed, address) && (wanted < 0 || wanted == port);
}

}  // namespace

bool RelayDestinationAllowed(const std::string& setting, std::uint32_t address, std::uint16_t port,
                             std::uint16_t ownPort) {
    const IpAddress destination = Ipv4(address);
    const auto entries = SettingEntries(setting);
    // An empty setting admits every destination except 127.x.x.x on the host's own remote-control
    // port.
    if (entries.empty()) return !(IsLoopback(destination) && port == ownPort);
    for (const std::string& entry : entries) {
        if (EntryAdmits(entry, destination, port)) return true;
    }
    return false;
}

void RelayRefusalLog::Refused(std::uint32_t address, std::uint16_t port) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto key = std::make_pair(address, port);
        const auto last = last_.find(key);
        // A second refusal of the same pair within a minute is not logged. The lock is released
        // before LogMessage runs.
        if (last != last_.end() && now - last->second < std::chrono::minutes(1)) return;
        last_[key] = now;
    }
    LogMessage("Error: connection to %s port %u not allowed (RELAY_ALLOW), refused", IpAddressText(Ipv4(address)).c_str(),
               static_cast<unsigned>(port));
}
