/*
 * Prints the configuration the service would run with, and returns 1 when the settings checker has
 * any warning. Locations and remote-control access come first. Then the file's text is parsed,
 * shown with secrets hidden and handed to SettingsWarnings; when there is no file yet, the
 * defaults are set in the process and formatted in its place.
 */
#include "configuration_check.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/program.h"
#include "config/config_file.h"
#include "config/config_reader.h"
#include "config/config_secrets.h"
#include "config/config_writer.h"
#include "config/data_directory.h"
#include "host/settings_check.h"
#include "remote/rc_access_reach.h"
#include "remote/rc_access_settings.h"
#include "remote/rc_server.h"

namespace {

// The file's own lines, without the empty line that follows each.
void PrintSettings(const HostConfig& config) {
    const std::optional<std::string> text = FormatConfiguration(config);
    if (!text) return;
    // Splits on CRLF, skips empty pieces and indents the rest: "A=1\r\n\r\nB=2\r\n" prints "  A=1"
    // and "  B=2". A last line without CRLF is taken up to the text's end.
    for (std::size_t at = 0; at < text->size();) {
        std::size_t end = text->find("\r\n", at);
        if (end == std::string::npos) end = text->size();
        if (end > at) std::printf("  %s\n", text->substr(at, end - at).c_str());
        at = end + 2;
    }
}

// RC_LISTEN and RC_ALLOW as the server takes them: what was left out of them is not there.
void PrintRemoteControlAccess() {
    const RcAccessSettings access = ReadRcAccessSettings();
    std::printf("Remote-control addresses (RC_LISTEN): %s\n", RcListenText(access).c_str());
    std::printf("Remote-control clients admitted (RC_ALLOW): %s\n", RcAllowText(access).c_str());
}

}  // namespace

int CheckConfiguration() {
    const std::string path = DataFilePath(Program().configFileName);
    std::printf("Data directory: %s\n", GetDataDirectory().c_str());
    std::printf("Remote-control port: %u\n", static_cast<unsigned>(RcServerPort()));
    PrintRemoteControlAccess();
    std::optional<std::string> text = ReadConfigurationText();
    if (text) {
        std::printf("Configuration file: %s\n", path.c_str());
    } else {
        // Before the first start: judged as the service will write it.
        std::printf("Configuration file: %s does not exist yet; the service writes these defaults at its start\n",
                    path.c_str());
        // Must come before GetHostConfig, whose result is what gets formatted and checked.
        SetDefaultConfiguration();
        text = FormatConfiguration(GetHostConfig());
    }
    std::istringstream in(*text);
    PrintSettings(WithSecretsHidden(ParseConfiguration(in)));
    // Warnings are judged on the unredacted text; hiding secrets applies only to the printed copy.
    const std::vector<std::string> warnings = SettingsWarnings(*text);
    for (const std::string& warning : warnings) std::printf("%s\n", warning.c_str());
    if (warnings.empty()) std::printf("No warnings.\n");
    return warnings.empty() ? 0 : 1;
}
