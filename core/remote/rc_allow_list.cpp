#include "rc_allow_list.h"

#include <cstdlib>

#include "config/log.h"

bool ParseIpNetwork(const std::string& text, IpNetwork& network) {
    const std::size_t slash = text.find('/');
    IpNetwork parsed;
    if (!ParseIpAddress(text.substr(0, slash), parsed.address)) return false;
    const int widest = static_cast<int>(parsed.address.size()) * 8;
    parsed.prefixBits = widest;
    if (slash != std::string::npos) {
        const std::string bits = text.substr(slash + 1);
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        parsed.prefixBits = std::atoi(bits.c_str());
        if (parsed.prefixBits > widest) return false;
    }
    network = parsed;
    return true;
}

bool NetworkContains(const IpNetwork& network, const IpAddress& address) {
    if (network.address.v6 != address.v6) return false;
    int bits = network.prefixBits;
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
    for (std::size_t start = text.find_first_not_of(separators); start != std::string::npos;) {
        const std::size_t end = text.find_first_of(separators, start);
        entries.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(separators, end);
    }
    return entries;
}

RcAllowList ParseRcAllowList(const std::string& text) {
    RcAllowList list;
    const std::vector<std::string> entries = SettingEntries(text);
    list.anyClient = entries.empty();
    for (const std::string& entry : entries) {
        IpNetwork network;
        if (ParseIpNetwork(entry, network)) {
            list.networks.push_back(network);
        } else {
            LogMessage("Error: RC_ALLOW entry %s is not an address or network, left out", entry.c_str());
        }
    }
    return list;
}
