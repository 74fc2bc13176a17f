/*
 * Maps remote-control messages to the roles they need and clients to the roles they hold. Roles
 * are bits. kRoleNames links each bit to its certificate unit and its setting name, and
 * RcRolesText, RcRolesOfUnits and RcRoleSettingProblems all walk it. A plain client's roles come
 * from three allow lists read by ReadRoleSetting, each admitting an address by its own entries.
 */
#include "rc_roles.h"

#include <algorithm>
#include <cctype>

#include "config/data_directory.h"
#include "config/log.h"
#include "remote/rc_protocol.h"
#include "remote/rc_start_trans.h"

namespace {

struct RoleName {
    RcRoles role;
    const char* unit;     // in a certificate's subject
    const char* setting;  // for a plain client's address
};

// The order here is the order in which RcRolesText lists roles.
constexpr RoleName kRoleNames[] = {
    {kRcRoleSell, "sell", "RC_ROLE_SELL"},
    {kRcRoleRefund, "refund", "RC_ROLE_REFUND"},
    {kRcRoleAdmin, "admin", "RC_ROLE_ADMIN"},
};

// Money back to a card: a refund, or a cancellation of what was charged.
bool IsRefundType(std::uint16_t code) { return code == 0x8860 || (code >= 0x8890 && code <= 0x8894); }

// The whole text must be the word, in any letter case.
bool IsNone(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "none";
}

RcAllowList ReadRoleSetting(const char* name) {
    const std::string text = ReadMachineSetting(name);
    const std::vector<std::string> entries = SettingEntries(text);
    // An empty setting admits any client. For "none", anyClient is cleared and the entries are
    // skipped. An entry that does not parse is dropped with a log line; when every entry is bad,
    // the list has no networks and anyClient stays false.
    RcAllowList list{entries.empty(), {}};
    if (IsNone(text)) list.anyClient = false;
    for (const std::string& entry : IsNone(text) ? std::vector<std::string>{} : entries) {
        IpNetwork network;
        if (ParseIpNetwork(entry, network)) {
            list.networks.push_back(network);
        } else {
            LogMessage("Error: %s entry %s is not an address or network, left out", name, entry.c_str());
        }
    }
    return list;
}

}  // namespace

RcRoles RcRolesNeeded(std::uint8_t code, RcPayload payload) {
    switch (code) {
        case MESSAGE_START_TRANS:
            // A START is parsed to choose by its type code: 0x8892 needs the refund role, 0x0001
            // the sell role.
            return IsRefundType(ParseStartTrans(payload).typeCode) ? kRcRoleRefund : kRcRoleSell;
        case MESSAGE_POLL_TRANS_RESULT:
        case MESSAGE_QUERY_COMM_THREAD:
        case MESSAGE_GET_LAST_TICKET:
        case MESSAGE_GET_SCREEN_LAYOUT:
        case MESSAGE_GET_ALLOWED_TRANS_TAB:
        case MESSAGE_RECOVER_TRANS:
        case MESSAGE_GET_HEALTH:
            return kEveryRcRole;
        case MESSAGE_STOP_COMM_THREAD:
        case MESSAGE_START_COMM_THREAD:
        case MESSAGE_SEND_CONFIGURATION:
            return kRcRoleAdmin;
        // HELLO lands here too; the 0 lets HandleRcMessage pass it for any client.
        default:
            return 0;
    }
}

std::string RcRolesText(RcRoles roles) {
    std::string text;
    for (const RoleName& name : kRoleNames) {
        if ((roles & name.role) != 0) text += (text.empty() ? "" : ", ") + std::string(name.unit);
    }
    return text.empty() ? "none" : text;
}

RcRoles RcRolesOfUnits(const std::vector<std::string>& units) {
    RcRoles roles = 0;
    for (const std::string& unit : units) {
        for (const RoleName& name : kRoleNames) {
            // Units other than the three names add nothing; repeats are harmless because the bits
            // are ORed.
            if (unit == name.unit) roles |= name.role;
        }
    }
    return roles;
}

RcRoleSettings ReadRcRoleSettings() {
    return {ReadRoleSetting("RC_ROLE_SELL"), ReadRoleSetting("RC_ROLE_REFUND"), ReadRoleSetting("RC_ROLE_ADMIN")};
}

RcRoles RcRolesOfAddress(const RcRoleSettings& settings, const IpAddress& address) {
    RcRoles roles = 0;
    if (settings.sell.Admits(address)) roles |= kRcRoleSell;
    if (settings.refund.Admits(address)) roles |= kRcRoleRefund;
    if (settings.admin.Admits(address)) roles |= kRcRoleAdmin;
    return roles;
}

std::vector<std::string> RcRoleSettingProblems() {
    std::vector<std::string> problems;
    for (const RoleName& name : kRoleNames) {
        const std::string text = ReadMachineSetting(name.setting);
        // Runs the same parse as ReadRoleSetting but only reports; "none" is no problem.
        if (IsNone(text)) continue;
        std::string bad;
        for (const std::string& entry : SettingEntries(text)) {
            IpNetwork network;
            if (!ParseIpNetwork(entry, network)) bad += (bad.empty() ? "" : ", ") + entry;
        }
        if (!bad.empty()) {
            problems.push_back(std::string("Warning: ") + name.setting + " " + bad +
                               " not an address or network, left out");
        }
    }
    return problems;
}
