/*
 * Judges the machine settings and the configuration file, logs the resulting warnings and keeps
 * them for the health report. MachineSettingsWarnings checks the listed machine settings through
 * the config and remote modules. SettingsWarnings adds the file's own checks when its text was
 * read; JudgeSettings adds a cannot-be-read line when it was not. ReportJudged stores the warnings
 * in Running().config together with SettingsText's snapshot, and CurrentSettingsWarnings judges
 * again only when a fresh snapshot differs from the stored one.
 */
#include "settings_check.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>

#include "common/program.h"
#include "config/config_file.h"
#include "config/config_warnings.h"
#include "config/config_reader.h"
#include "config/data_directory.h"
#include "config/file_owner.h"
#include "config/log.h"
#include "config/log_size_setting.h"
#include "host/host_parts.h"
#include "journal/journal.h"
#include "output/sms_ticket.h"
#include "remote/rc_access_reach.h"
#include "remote/rc_access_settings.h"
#include "remote/rc_roles.h"
#include "remote/rc_tls_settings.h"
#include "remote/rc_server.h"
#include "remote/rc_start_trans.h"

namespace {

// These names are what MachineSettingsProblems checks and what SettingsText records. A setting
// missing here is neither checked by that call nor followed for changes.
const std::vector<std::string> kMachineSettingNames{
    "USERDIR",           "RC_PORT",       "RC_LISTEN",           "RC_ALLOW",          "RC_CLIENTS_PER_ADDRESS",
    "RC_MESSAGE_TIMEOUT", "LOG_MAX_SIZE", "SMS_GATEWAY",         "JOURNAL_TRANSACTIONS", "TRANSACTION_EXPIRY",
    "RC_ROLE_SELL",       "RC_ROLE_REFUND", "RC_ROLE_ADMIN",     "RC_TLS_CERT",       "RC_TLS_KEY",
    "RC_TLS_CA",          "RC_TLS_PORT",  "RC_TLS_LISTEN",       "RC_PLAIN",
    "RELAY_ALLOW",
    "AMOUNT_LIMIT",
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
    // An empty USERDIR is not judged here; only a relative one is.
    if (!directory.empty() && !std::filesystem::path(directory).is_absolute()) {
        warnings.push_back("Warning: USERDIR " + directory + " is not an absolute path");
    }
    if (const std::string owner = DataDirectoryOwnerProblem(GetDataDirectory()); !owner.empty()) {
        warnings.push_back("Error: " + owner + "; the log and the journal are refused");
    }
    if (const std::string problem = DataDirectoryProblem(); !problem.empty()) {
        warnings.push_back("Warning: data directory not writable: " + problem);
    }
    if (const std::string log = LogFileProblem(); !log.empty()) {
        warnings.push_back("Warning: log file not writable: " + log);
    }
    for (std::string& problem : RcRoleSettingProblems()) warnings.push_back(std::move(problem));
    for (std::string& problem : RcTlsSettingProblems(std::time(nullptr))) warnings.push_back(std::move(problem));
    // RcServerPort returning 0 is reported as the RC_PORT fault.
    if (RcServerPort() == 0) warnings.push_back("Error: RC_PORT is not a port from 1 to 65535");
    for (std::string& problem : RcAccessSettingProblems()) warnings.push_back(std::move(problem));
    if (std::string reach = RcAllowReachProblem(ReadRcAccessSettings()); !reach.empty()) {
        warnings.push_back(std::move(reach));
    }
    // LOG_MAX_SIZE is judged only when it is set. The warning names kDefaultLogSizeCap as the size
    // used instead.
    if (const std::string size = ReadMachineSetting("LOG_MAX_SIZE"); !size.empty() && !ParseLogSize(size)) {
        warnings.push_back("Warning: LOG_MAX_SIZE " + size + " is not a size, " + std::to_string(kDefaultLogSizeCap) +
                           " bytes used");
    }
    if (const std::string gateway = ReadMachineSetting("SMS_GATEWAY"); !gateway.empty() && !IsGatewayHost(gateway)) {
        warnings.push_back("Warning: SMS_GATEWAY " + gateway + " is not a host name");
    }
    // Each number setting is checked against its own NumberSetting description; an empty problem
    // text means the value passed.
    for (const NumberSetting& setting : {kJournalTransactionsSetting, kTransactionExpirySetting, kAmountLimitSetting}) {
        const std::string problem = NumberSettingProblem(setting, ReadMachineSetting(setting.name));
        if (!problem.empty()) warnings.push_back(problem);
    }
    return warnings;
}

// What the warnings are judged on: the machine settings' values and the configuration file's text.
std::string SettingsText(const std::optional<std::string>& configText) {
    std::string text;
    // Each name gives one "NAME=value" line, and an unset one gives "NAME=". A blank line and
    // either the file's text or a fixed marker follow, so a file that disappears or comes back
    // also changes the snapshot.
    for (const std::string& name : kMachineSettingNames) text += name + "=" + ReadMachineSetting(name) + "\n";
    return text + (configText ? "\n" + *configText : std::string("\nno configuration file"));
}

std::vector<std::string> JudgeSettings(const std::optional<std::string>& configText) {
    // Without the text, SecretWarnings and ConfigurationWarnings cannot run, so only the machine
    // settings are judged.
    if (configText) return SettingsWarnings(*configText);
    std::vector<std::string> warnings = MachineSettingsWarnings();
    warnings.push_back("Warning: configuration file " + DataFilePath(Program().configFileName) + " cannot be read");
    return warnings;
}

std::size_t ReportJudged(const std::optional<std::string>& configText, std::string settings) {
    std::vector<std::string> warnings = JudgeSettings(configText);
    for (const std::string& warning : warnings) LogMessage("%s", warning.c_str());
    // The count is taken before the warnings are moved into the store.
    const std::size_t count = warnings.size();
    Running().config.SetWarnings(std::move(warnings), std::move(settings));
    return count;
}

}  // namespace

// The SMS account's password and the texts travel in the request's URL.
std::vector<std::string> SecretWarnings(const std::string& configText) {
    std::vector<std::string> warnings;
    // A non-empty text from ConfigFileExposure is appended as it stands after "configuration
    // file".
    if (const std::string exposed = ConfigFileExposure(DataFilePath(Program().configFileName)); !exposed.empty()) {
        warnings.push_back("Warning: configuration file " + exposed);
    }
    std::istringstream in(configText);
    const HostConfig config = ParseConfiguration(in);
    if (config.gsmPassword[0] != '\0' && SmsGatewayHost().rfind("https://", 0) != 0) {
        warnings.push_back("Warning: SMS gateway " + SmsGatewayHost() +
                           " is not https: the SMS password and the texts go over the network in clear");
    }
    return warnings;
}

std::vector<std::string> SettingsWarnings(const std::string& configText) {
    std::vector<std::string> warnings = MachineSettingsWarnings();
    // The machine-setting warnings come first, then the secret ones, then the file's own, which is
    // the order the header promises.
    for (std::string& warning : SecretWarnings(configText)) warnings.push_back(std::move(warning));
    for (std::string& warning : ConfigurationWarnings(configText)) warnings.push_back(std::move(warning));
    return warnings;
}

std::size_t ReportSettingsWarnings() {
    const std::optional<std::string> text = ReadConfigurationText();
    // The file is read once, so the snapshot and the judgment see the same text. This path always
    // judges and stores, whatever the snapshot was.
    return ReportJudged(text, SettingsText(text));
}

std::vector<std::string> CurrentSettingsWarnings() {
    const std::optional<std::string> text = ReadConfigurationText();
    std::string settings = SettingsText(text);
    // When the snapshot is unchanged, the stored warnings are returned without being judged or
    // logged again.
    if (settings != Running().config.WarnedSettings()) ReportJudged(text, std::move(settings));
    return Running().config.Warnings();
}
