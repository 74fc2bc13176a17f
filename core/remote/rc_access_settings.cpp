#include "rc_access_settings.h"

#include "config/data_directory.h"
#include "config/log.h"

namespace {

// The entries of a list setting that the parser leaves out, in the setting's order.
std::vector<std::string> BadEntries(const std::string& text, bool (*understood)(const std::string&)) {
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
    settings.listenSettingInvalid = !listen.empty() && settings.listenAddresses.empty();
    settings.allowed = ParseRcAllowList(ReadMachineSetting("RC_ALLOW"));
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
    const std::string allow = ReadMachineSetting("RC_ALLOW");
    if (const auto bad = BadEntries(allow, IsNetwork); !bad.empty()) {
        const bool none = bad.size() == SettingEntries(allow).size();
        problems.push_back("Warning: RC_ALLOW " + Joined(bad) + (bad.size() == 1 ? " is" : " are") +
                           " not an address or network, left out" + (none ? "; no client is admitted" : ""));
    }
    for (const NumberSetting& setting : {kRcClientsPerAddressSetting, kRcMessageTimeoutSetting}) {
        const std::string problem = NumberSettingProblem(setting, ReadMachineSetting(setting.name));
        if (!problem.empty()) problems.push_back(problem);
    }
    return problems;
}
