/*
 * Parses allow-list networks, tests addresses against them and intersects lists. ParseIpNetwork
 * turns text into an address and a prefix, mapping IPv4-mapped IPv6 networks back to IPv4.
 * ParseRcAllowList drops or narrows loose entries with a logged error, NarrowedAllowList combines
 * lines, and RcAllowList::Admits checks a client through NetworkContains.
 */
#include "rc_allow_list.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "config/log.h"

namespace {

constexpr std::uint8_t kV4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// ::ffff:a.b.c.d/n is a.b.c.d/(n-96): clients reaching an IPv6 socket over IPv4 are given as IPv4.
void UnmapIpv4(IpNetwork& network) {
    if (!network.address.v6 || network.prefixBits < 96 ||
        !std::equal(std::begin(kV4MappedPrefix), std::end(kV4MappedPrefix), network.address.bytes.begin())) {
        return;
    }
    IpAddress v4;
    std::copy(network.address.bytes.begin() + 12, network.address.bytes.end(), v4.bytes.begin());
    network.address = v4;
    network.prefixBits -= 96;
}

bool HasHostBits(const IpNetwork& network) {
    for (std::size_t i = 0; i < network.address.size(); ++i) {
        const int bits = std::clamp(network.prefixBits - static_cast<int>(i) * 8, 0, 8);
        if ((network.address.bytes[i] & ~(0xFF << (8 - bits))) != 0) return true;
    }
    return false;
}

}  // namespace

bool ParseIpNetwork(const std::string& text, IpNetwork& network) {
    const std::size_t slash = text.find('/');
    IpNetwork parsed;
    if (!ParseIpAddress(text.substr(0, slash), parsed.address)) return false;
    const int widest = static_cast<int>(parsed.address.size()) * 8;
    // Without a slash, the entry is a single host: /32 for IPv4, /128 for IPv6.
    parsed.prefixBits = widest;
    if (slash != std::string::npos) {
        const std::string bits = text.substr(slash + 1);
        // At most three digits and no sign, so atoi cannot overflow; a prefix wider than the
        // address is rejected next.
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        parsed.prefixBits = std::atoi(bits.c_str());
        if (parsed.prefixBits > widest) return false;
    }
    UnmapIpv4(parsed);
    network = parsed;
    return true;
}

bool NetworkContains(const IpNetwork& network, const IpAddress& address) {
    if (network.address.v6 != address.v6) return false;
    int bits = network.prefixBits;
    // Compares whole bytes first, then the leading bits of the last partial byte: for /20, the
    // third byte is masked with 0xF0.
    for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
        const int mask = bits >= 8 ? 0xFF : (0xFF << (8 - bits)) & 0xFF;
        if ((network.address.bytes[i] & mask) != (address.bytes[i] & mask)) return false;
    }
    return true;
}

bool RcAllowList::Admits(const IpAddress& address) const {
    if (anyClient) return true;
    for (const IpNetwork& network : networks) {
        if (NetworkContains(network, address)) return true;
    }
    return false;
}

std::vector<std::string> SettingEntries(const std::string& text) {
    std::vector<std::string> entries;
    const char* separators = ", \t";
    // Commas, spaces and tabs in any run separate entries, so no entry is ever empty and blank
    // text gives none.
    for (std::size_t start = text.find_first_not_of(separators); start != std::string::npos;) {
        const std::size_t end = text.find_first_of(separators, start);
        entries.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(separators, end);
    }
    return entries;
}

std::string LooseRcAllowEntry(const IpNetwork& network) {
    if (network.prefixBits == 0) return "admits every address, left out";
    if (HasHostBits(network)) return "has host bits set, read as " + IpAddressText(network.address) + " alone";
    return std::string();
}

RcAllowList ParseRcAllowList(const std::string& text) {
    RcAllowList list;
    const std::vector<std::string> entries = SettingEntries(text);
    // An empty setting admits any client; a non-empty one with no usable entry admits nobody.
    list.anyClient = entries.empty();
    for (const std::string& entry : entries) {
        IpNetwork network;
        if (!ParseIpNetwork(entry, network)) {
            LogMessage("Error: RC_ALLOW entry %s is not an address or network, left out", entry.c_str());
            continue;
        }
        if (const std::string loose = LooseRcAllowEntry(network); !loose.empty()) {
            LogMessage("Error: RC_ALLOW entry %s %s", entry.c_str(), loose.c_str());
            if (network.prefixBits == 0) continue;
            network.prefixBits = static_cast<int>(network.address.size()) * 8;
        }
        list.networks.push_back(network);
    }
    return list;
}

RcAllowList NarrowedAllowList(const RcAllowList& first, const RcAllowList& second) {
    // A list that admits any client leaves the other list unchanged, so such a line neither widens
    // nor narrows the result.
    if (first.anyClient) return second;
    if (second.anyClient) return first;
    RcAllowList both;
    both.anyClient = false;
    // Two networks are nested or apart: what both admit is the narrower of a nested pair.
    for (const IpNetwork& a : first.networks) {
        for (const IpNetwork& b : second.networks) {
            const IpNetwork& wide = a.prefixBits <= b.prefixBits ? a : b;
            const IpNetwork& narrow = a.prefixBits <= b.prefixBits ? b : a;
            // A pair of networks from different families never nests and adds nothing; the result
            // may hold the same network more than once.
            if (NetworkContains(wide, narrow.address)) both.networks.push_back(narrow);
        }
    }
    return both;
}
