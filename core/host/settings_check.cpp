#include "settings_check.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "common/program.h"
#include "config/config_file.h"
#include "config/config_warnings.h"
#include "config/data_directory.h"
#include "config/log.h"
#include "config/log_size_setting.h"
#include "host/host_parts.h"
#include "journal/journal.h"
#include "remote/rc_access_settings.h"
#include "remote/rc_server.h"

namespace {

const std::vector<std::string> kMachineSettingNames{
    "USERDIR",           "RC_PORT",       "RC_LISTEN",           "RC_ALLOW",          "RC_CLIENTS_PER_ADDRESS",
    "RC_MESSAGE_TIMEOUT", "LOG_MAX_SIZE", "SMS_GATEWAY",         "JOURNAL_TRANSACTIONS", "TRANSACTION_EXPIRY",
    // The desktop's, for sales typed at the till.
    "TILL_CONFIRM_ABOVE", "TILL_SALE_EXPIRY",
};

// A host name, an address or a URL base: nothing that a request line could not carry.
bool IsGatewayHost(const std::string& text) {
    std::string host = text;
    for (const char* scheme : {"https://", "http://"}) {
        if (host.rfind(scheme, 0) == 0) host.erase(0, std::char_traits<char>::length(scheme));
    }
    return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        return std::isgraph(static_cast<unsigned char>(c)) == 0;
    });
}

std::vector<std::string> MachineSettingsWarnings() {
    std::vector<std::string> warnings = MachineSettingsProblems(kMachineSettingNames);
    const std::string directory = ReadMachineSetting("USERDIR");
    if (!directory.empty() && !std::filesystem::path(directory).is_absolute()) {
        warnings.push_back("Warning: USERDIR " + directory + " is not an absolute path");
    }
    if (const std::string problem = DataDirectoryProblem(); !problem.empty()) {
        warnings.push_back("Warning: data directory not writable: " + problem);
    }
    if (const std::string log = LogFileProblem(); !log.empty()) {
        warnings.push_back("Warning: log file not writable: " + log);
    }
    if (RcServerPort() == 0) warnings.push_back("Error: RC_PORT is not a port from 1 to 65535");
    for (std::string& problem : RcAccessSettingProblems()) warnings.push_back(std::move(problem));
    if (const std::string size = ReadMachineSetting("LOG_MAX_SIZE"); !size.empty() && !ParseLogSize(size)) {
        warnings.push_back("Warning: LOG_MAX_SIZE " + size + " is not a size, " + std::to_string(kDefaultLogSizeCap) +
                           " bytes used");
    }
    if (const std::string gateway = ReadMachineSetting("SMS_GATEWAY"); !gateway.empty() && !IsGatewayHost(gateway)) {
        warnings.push_back("Warning: SMS_GATEWAY " + gateway + " is not a host name");
    }
    for (const NumberSetting& setting : {kJournalTransactionsSetting, kTransactionExpirySetting}) {
        const std::string problem = NumberSettingProblem(setting, ReadMachineSetting(setting.name));
        if (!problem.empty()) warnings.push_back(problem);
    }
    return warnings;
}

}  // namespace

std::vector<std::string> SettingsWarnings(const std::string& configText) {
    std::vector<std::string> warnings = MachineSettingsWarnings();
    for (std::string& warning : ConfigurationWarnings(configText)) warnings.push_back(std::move(warning));
    return warnings;
}

std::size_t ReportSettingsWarnings() {
    const std::optional<std::string> text = ReadConfigurationText();
    std::vector<std::string> warnings;
    if (text) {
        warnings = SettingsWarnings(*text);
    } else {
        warnings = MachineSettingsWarnings();
        warnings.push_back("Warning: configuration file " + DataFilePath(Program().configFileName) +
                           " cannot be read");
    }
    for (const std::string& warning : warnings) LogMessage("%s", warning.c_str());
    const std::size_t count = warnings.size();
    Running().config.SetWarnings(std::move(warnings));
    return count;
}
