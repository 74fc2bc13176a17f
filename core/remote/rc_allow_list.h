#pragma once
// Which client addresses the remote-control server takes: networks in CIDR notation.

#include <string>
#include <vector>

#include "devices/tcp_socket.h"

struct IpNetwork {
    IpAddress address;
    int prefixBits = 0;
};

// "192.168.1.0/24", "fd00::/8", or one address ("10.0.0.5", "::1") for just that address.
bool ParseIpNetwork(const std::string& text, IpNetwork& network);
// An IPv4 address is never inside an IPv6 network, nor the other way round.
bool NetworkContains(const IpNetwork& network, const IpAddress& address);

struct RcAllowList {
    bool anyClient = true;
    std::vector<IpNetwork> networks;
    bool Admits(const IpAddress& address) const;
};

// Entries separated by commas or blanks; empty text admits any client. An entry that is no
// network is logged and left out, so a list of nothing but typing errors admits nobody.
RcAllowList ParseRcAllowList(const std::string& text);

// The entries of a setting, split at commas and blanks.
std::vector<std::string> SettingEntries(const std::string& text);
