#include "rc_access_settings.h"

#include <cstdlib>

#include "config/data_directory.h"
#include "config/log.h"
#include "remote/rc_clients.h"

namespace {

// A whole number from 1 to most, else the fallback.
int PositiveSetting(const char* name, int most, int fallback) {
    const std::string text = ReadMachineSetting(name);
    if (text.empty()) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < 1 || value > most) {
        LogMessage("Error: %s value %s is not a number from 1 to %d, %d taken", name, text.c_str(), most, fallback);
        return fallback;
    }
    return static_cast<int>(value);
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
    settings.clientsPerAddress = PositiveSetting("RC_CLIENTS_PER_ADDRESS", kMaxRcClients, kDefaultRcClientsPerAddress);
    settings.messageDeadline = std::chrono::seconds(
        PositiveSetting("RC_MESSAGE_TIMEOUT", 3600, static_cast<int>(kDefaultRcMessageDeadline.count())));
    return settings;
}
