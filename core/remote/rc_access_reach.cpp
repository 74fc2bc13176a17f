/*
 * Describes the remote-control listen and allow settings as text and detects an allow-list that no
 * reachable client can satisfy. Reachability is judged per address family: a network counts only
 * if some listening address is of its family. When every listening address is loopback, the
 * network must also overlap the loopback network of its family.
 */
#include "rc_access_reach.h"

#include <algorithm>

namespace {

const IpNetwork& Ipv4Loopback() {
    static const IpNetwork network{{false, {127}}, 8};
    return network;
}

const IpNetwork& Ipv6Loopback() {
    static const IpNetwork network{{true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, 128};
    return network;
}

bool IsLoopback(const IpAddress& address) {
    return NetworkContains(address.v6 ? Ipv6Loopback() : Ipv4Loopback(), address);
}

// Two networks share an address when the wider one holds the other's start.
bool Overlap(const IpNetwork& a, const IpNetwork& b) {
    return NetworkContains(a, b.address) || NetworkContains(b, a.address);
}

}  // namespace

std::string RcListenText(const RcAccessSettings& settings) {
    // An RC_LISTEN that is set but wholly unreadable listens nowhere, whereas an absent one falls
    // back to every IPv4 address.
    if (settings.listenAddresses.empty()) return settings.listenSettingInvalid ? "nowhere" : "every IPv4 address";
    std::string text;
    for (const IpAddress& address : settings.listenAddresses) {
        text += (text.empty() ? "" : ", ") + IpAddressText(address);
    }
    return text;
}

std::string RcAllowText(const RcAccessSettings& settings) {
    if (settings.allowed.anyClient) return "any client";
    std::string text;
    for (const IpNetwork& network : settings.allowed.networks) {
        text += (text.empty() ? "" : ", ") + IpAddressText(network.address) + "/" + std::to_string(network.prefixBits);
    }
    return text.empty() ? "nobody" : text;
}

std::string RcAllowReachProblem(const RcAccessSettings& settings) {
    const RcAllowList& allowed = settings.allowed;
    // Nothing is reported here when anyone is admitted, when the allow-list has no network, or
    // when the listen setting is unusable; those cases are outside this check.
    if (allowed.anyClient || allowed.networks.empty() || settings.listenSettingInvalid) return {};
    const std::vector<IpAddress>& listen = settings.listenAddresses;
    // No RC_LISTEN: every IPv4 address, so clients from anywhere, but only over IPv4.
    const bool v4 = listen.empty() || std::any_of(listen.begin(), listen.end(), [](const IpAddress& a) { return !a.v6; });
    const bool v6 = std::any_of(listen.begin(), listen.end(), [](const IpAddress& a) { return a.v6; });
    // A client of a loopback address is on this machine and comes from a loopback address.
    const bool loopbackOnly = !listen.empty() && std::all_of(listen.begin(), listen.end(), IsLoopback);
    const bool reachable = std::any_of(allowed.networks.begin(), allowed.networks.end(), [&](const IpNetwork& network) {
        if (network.address.v6 ? !v6 : !v4) return false;
        return !loopbackOnly || Overlap(network, network.address.v6 ? Ipv6Loopback() : Ipv4Loopback());
    });
    if (reachable) return {};
    return "Warning: RC_ALLOW " + RcAllowText(settings) + " admits no client that can reach RC_LISTEN " +
           RcListenText(settings) + "; every client is refused";
}
