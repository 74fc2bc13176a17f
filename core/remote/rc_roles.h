#pragma once
// What a remote-control client may do. Selling: START of a sale-like type; refunding: START
// of a refund or a cancellation; administering: the configuration (GET and SET) and stopping
// and starting the link. The messages that only read (POLL, RECOVER, LAST TICKET, QUERY,
// HEALTH, SCREEN, ALLOWED) take any one role; HELLO and unknown codes take none.
// A TLS client's roles are its certificate's organisational units ("sell", "refund",
// "admin"); a plain client's come from its address through RC_ROLE_SELL, RC_ROLE_REFUND and
// RC_ROLE_ADMIN, each of which admits any address while it is not set.

#include <cstdint>
#include <string>
#include <vector>

#include "remote/rc_allow_list.h"
#include "remote/rc_catalogue.h"

using RcRoles = unsigned;
inline constexpr RcRoles kRcRoleSell = 1;
inline constexpr RcRoles kRcRoleRefund = 2;
inline constexpr RcRoles kRcRoleAdmin = 4;
inline constexpr RcRoles kEveryRcRole = kRcRoleSell | kRcRoleRefund | kRcRoleAdmin;

// Who is speaking, as a refusal names it, and what it may do.
struct RcClientRoles {
    RcRoles roles = kEveryRcRole;
    std::string name;  // its address, with the certificate's name over TLS
};

// The roles any one of which lets the message through; 0 when it needs none.
RcRoles RcRolesNeeded(std::uint8_t code, RcPayload payload);
// "sell, refund", or "none".
std::string RcRolesText(RcRoles roles);
RcRoles RcRolesOfUnits(const std::vector<std::string>& units);

struct RcRoleSettings {
    RcAllowList sell;
    RcAllowList refund;
    RcAllowList admin;
};
// The three settings; the word "none" admits nobody.
RcRoleSettings ReadRcRoleSettings();
RcRoles RcRolesOfAddress(const RcRoleSettings& settings, const IpAddress& address);
// Entries of the three settings that are no network, one line per setting.
std::vector<std::string> RcRoleSettingProblems();
