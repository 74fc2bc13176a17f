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
// "::ffff:a.b.c.d" networks are taken as the IPv4 ones they stand for.
bool ParseIpNetwork(const std::string& text, IpNetwork& network);
// An IPv4 address is never inside an IPv6 network, nor the other way round.
bool NetworkContains(const IpNetwork& network, const IpAddress& address);

struct RcAllowList {
    bool anyClient = true;
    std::vector<IpNetwork> networks;
    bool Admits(const IpAddress& address) const;
};

// Entries separated by commas or blanks; empty text admits any client. An entry that is no
// network is logged and left out, so a list of nothing but typing errors admits nobody; so is
// a network of every address (/0), and one with host bits set stands for its address alone.
RcAllowList ParseRcAllowList(const std::string& text);
// Why a network is not taken as written ("admits every address, left out", "has host bits
// set, ..."); empty when it is.
std::string LooseRcAllowEntry(const IpNetwork& network);
// The clients that both lists admit.
RcAllowList NarrowedAllowList(const RcAllowList& first, const RcAllowList& second);

// The entries of a setting, split at commas and blanks.
std::vector<std::string> SettingEntries(const std::string& text);
