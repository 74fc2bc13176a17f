/*
 * Reads the remote-control settings from the machine settings and lists what is wrong with them.
 * ReadRcAccessSettings parses RC_LISTEN into addresses, folds every RC_ALLOW line into one
 * allow-list and reads the two numeric limits. RcAccessSettingProblems re-reads the same settings
 * through the same parsers and turns each rejected or loose entry into a warning line, so the
 * check and the running server agree on what is left out.
 */
#include "rc_access_settings.h"

#include "config/data_directory.h"
#include "config/log.h"

namespace {

// The entries of a list setting that the parser leaves out, in the setting's order.
std::vector<std::string> BadEntries(const std::string& text, bool (*understood)(const std::string&)) {
    // Splitting uses SettingEntries, as the parsers do, so these entries line up with what
    // ParseRcAllowList or the RC_LISTEN loop rejects.
    std::vector<std::string> bad;
    for (const std::string& entry : SettingEntries(text)) {
        if (!understood(entry)) bad.push_back(entry);
    }
    return bad;
}

bool IsAddress(const std::string& entry) {
    IpAddress address;
    return ParseIpAddress(entry, address);
}

bool IsNetwork(const std::string& entry) {
    IpNetwork network;
    return ParseIpNetwork(entry, network);
}

std::string Joined(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) text += (text.empty() ? "" : ", ") + entry;
    return text;
}

// Each line of RC_ALLOW narrows the admitted clients: neither a second line nor an empty one
// widens what another admits.
RcAllowList ReadAllowList() {
    RcAllowList list;
    for (const MachineSettingLine& line : MachineSettingLines("RC_ALLOW")) {
        list = NarrowedAllowList(list, ParseRcAllowList(line.value));
    }
    return list;
}

std::vector<std::string> AllowListProblems() {
    std::vector<std::string> problems;
    const std::vector<MachineSettingLine> lines = MachineSettingLines("RC_ALLOW");
    if (lines.size() > 1) {
        problems.push_back("Warning: RC_ALLOW is set on " + std::to_string(lines.size()) +
                           " lines; only clients that each of them admits are admitted");
    }
    for (const MachineSettingLine& line : lines) {
        // The line was found under another spelling of the key; the warning shows that spelling as
        // written.
        if (line.written != "RC_ALLOW") {
            problems.push_back("Warning: \"" + line.written + "\" read as RC_ALLOW");
        }
        if (const auto bad = BadEntries(line.value, IsNetwork); !bad.empty()) {
            // When every entry of a line is bad, ParseRcAllowList gives that line no network and
            // no anyClient, so after narrowing nobody is admitted.
            const bool none = bad.size() == SettingEntries(line.value).size();
            problems.push_back("Warning: RC_ALLOW " + Joined(bad) + (bad.size() == 1 ? " is" : " are") +
                               " not an address or network, left out" + (none ? "; no client is admitted" : ""));
        }
        for (const std::string& entry : SettingEntries(line.value)) {
            IpNetwork network;
            // Only entries that parse are checked for a /0 prefix or host bits, matching what
            // ParseRcAllowList drops or narrows.
            if (ParseIpNetwork(entry, network) && !LooseRcAllowEntry(network).empty()) {
                problems.push_back("Warning: RC_ALLOW entry " + entry + " " + LooseRcAllowEntry(network));
            }
        }
    }
    return problems;
}

}  // namespace

RcAccessSettings ReadRcAccessSettings() {
    RcAccessSettings settings;
    const std::vector<std::string> listen = SettingEntries(ReadMachineSetting("RC_LISTEN"));
    for (const std::string& entry : listen) {
        IpAddress address;
        if (ParseIpAddress(entry, address)) {
            settings.listenAddresses.push_back(address);
        } else {
            LogMessage("Error: RC_LISTEN entry %s is not an address, left out", entry.c_str());
        }
    }
    // Set but with no good address differs from unset: unset means every IPv4 address, while this
    // means nowhere.
    settings.listenSettingInvalid = !listen.empty() && settings.listenAddresses.empty();
    settings.allowed = ReadAllowList();
    settings.clientsPerAddress = static_cast<int>(ReadNumberSetting(kRcClientsPerAddressSetting));
    settings.messageDeadline = std::chrono::seconds(ReadNumberSetting(kRcMessageTimeoutSetting));
    return settings;
}

std::vector<std::string> RcAccessSettingProblems() {
    std::vector<std::string> problems;
    const std::string listen = ReadMachineSetting("RC_LISTEN");
    if (const auto bad = BadEntries(listen, IsAddress); !bad.empty()) {
        const bool none = bad.size() == SettingEntries(listen).size();
        problems.push_back("Warning: RC_LISTEN " + Joined(bad) + (bad.size() == 1 ? " is" : " are") +
                           " not an address, left out" + (none ? "; the service listens nowhere" : ""));
    }
    for (std::string& problem : AllowListProblems()) problems.push_back(std::move(problem));
    // Each limit's raw text goes to NumberSettingProblem with the same setting descriptions that
    // ReadRcAccessSettings uses.
    for (const NumberSetting& setting : {kRcClientsPerAddressSetting, kRcMessageTimeoutSetting}) {
        const std::string problem = NumberSettingProblem(setting, ReadMachineSetting(setting.name));
        if (!problem.empty()) problems.push_back(problem);
    }
    return problems;
}
