/*
 * Reads the remote control's TLS machine settings and checks them. ReadRcTlsSettings gathers the
 * certificate, key and CA file names, the TLS port, the TLS listen addresses and RC_PLAIN.
 * LoadRcTlsContext builds a server context only when a key and a CA are set beside the
 * certificate, and RcTlsSettingProblems turns the settings into warning and error lines, including
 * those for an expired or soon expiring certificate.
 */
#include "rc_tls_settings.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "config/data_directory.h"
#include "config/log.h"
#include "remote/rc_allow_list.h"
#include "remote/rc_protocol.h"

namespace {

std::uint16_t ReadPort(const std::string& text) {
    // Empty means the default TLS port; otherwise the same whole-number test as RcServerPort, with
    // 0 for anything that is not a port.
    if (text.empty()) return kRcDefaultTlsPort;
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    const bool whole = std::isdigit(static_cast<unsigned char>(text.front())) != 0 && *end == '\0';
    return whole && port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

// The UTC calendar day of the time, formatted as year-month-day with zero-padded fields.
std::string Date(std::time_t at) {
    const std::chrono::year_month_day day{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::from_time_t(at))};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

}  // namespace

RcTlsSettings ReadRcTlsSettings() {
    RcTlsSettings settings;
    settings.files = {ReadMachineSetting("RC_TLS_CERT"), ReadMachineSetting("RC_TLS_KEY"),
                      ReadMachineSetting("RC_TLS_CA")};
    settings.wanted = !settings.files.certificate.empty();
    settings.port = ReadPort(ReadMachineSetting("RC_TLS_PORT"));
    std::string listen = ReadMachineSetting("RC_TLS_LISTEN");
    // RC_TLS_LISTEN falls back to RC_LISTEN, so TLS listens on the plain addresses unless told
    // otherwise.
    if (listen.empty()) listen = ReadMachineSetting("RC_LISTEN");
    const std::vector<std::string> entries = SettingEntries(listen);
    for (const std::string& entry : entries) {
        IpAddress address;
        if (ParseIpAddress(entry, address)) settings.listenAddresses.push_back(address);
    }
    // Entries that do not parse are dropped; the setting is invalid only when it names entries and
    // none of them parse.
    settings.listenSettingInvalid = !entries.empty() && settings.listenAddresses.empty();
    // Any value other than exactly "off" keeps the plain port open.
    settings.plain = ReadMachineSetting("RC_PLAIN") != "off";
    return settings;
}

TlsContextPtr LoadRcTlsContext(const RcTlsSettings& settings, std::string& error) {
    if (settings.files.key.empty() || settings.files.authority.empty()) {
        error = "RC_TLS_KEY and RC_TLS_CA are needed beside RC_TLS_CERT";
        return nullptr;
    }
    return MakeTlsServerContext(settings.files, error);
}

std::vector<std::string> RcTlsSettingProblems(std::time_t now) {
    std::vector<std::string> problems;
    const RcTlsSettings settings = ReadRcTlsSettings();
    // Without a certificate TLS is off, and the only problem left to report is that plain is off
    // as well.
    if (!settings.wanted) {
        if (!settings.plain) problems.push_back("Warning: RC_PLAIN=off without RC_TLS_CERT: the service listens nowhere");
        return problems;
    }
    if (settings.port == 0) problems.push_back("Error: RC_TLS_PORT is not a port from 1 to 65535");
    if (settings.listenSettingInvalid) problems.push_back("Warning: RC_TLS_LISTEN names no address to listen on");
    std::string error;
    // A context that cannot be built ends the check, so the certificate's expiry is not looked at.
    if (LoadRcTlsContext(settings, error) == nullptr) {
        problems.push_back("Error: the remote control's TLS cannot start: " + error);
        return problems;
    }
    std::time_t end = 0;
    if (!TlsCertificateEnd(settings.files.certificate, end, error)) {
        problems.push_back("Warning: RC_TLS_CERT " + settings.files.certificate + " " + error);
    } else if (end <= now) {
        problems.push_back("Warning: RC_TLS_CERT " + settings.files.certificate + " expired on " + Date(end));
    } else if (end - now <= std::time_t{kRcTlsExpiryWarningDays} * 24 * 3600) {
        problems.push_back("Warning: RC_TLS_CERT " + settings.files.certificate + " expires on " + Date(end) + ", in " +
                           std::to_string((end - now) / (24 * 3600)) + " days");
    }
    return problems;
}
