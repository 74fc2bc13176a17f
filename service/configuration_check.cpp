#include "configuration_check.h"

#include <cstdio>
#include <string>

#include "common/program.h"
#include "config/config_file.h"
#include "config/config_warnings.h"
#include "config/config_writer.h"
#include "config/data_directory.h"
#include "config/log.h"
#include "config/log_size_setting.h"
#include "remote/rc_server.h"

namespace {

// The file's own lines, without the empty line that follows each.
void PrintSettings(const HostConfig& config) {
    const std::optional<std::string> text = FormatConfiguration(config);
    if (!text) return;
    for (std::size_t at = 0; at < text->size();) {
        std::size_t end = text->find("\r\n", at);
        if (end == std::string::npos) end = text->size();
        if (end > at) std::printf("  %s\n", text->substr(at, end - at).c_str());
        at = end + 2;
    }
}

// Machine settings that are wrong in a way the service would only log.
int MachineSettingProblems() {
    int problems = 0;
    if (RcServerPort() == 0) {
        std::fprintf(stderr, "Error: RC_PORT is not a port from 1 to 65535\n");
        ++problems;
    }
    const std::string logSize = ReadMachineSetting("LOG_MAX_SIZE");
    if (!logSize.empty() && !ParseLogSize(logSize)) {
        std::fprintf(stderr, "Warning: LOG_MAX_SIZE %s is not a size\n", logSize.c_str());
        ++problems;
    }
    const std::string log = LogFileProblem();
    if (!log.empty()) {
        std::fprintf(stderr, "Warning: log file not writable: %s\n", log.c_str());
        ++problems;
    }
    const std::string directory = DataDirectoryProblem();
    if (!directory.empty()) {
        std::fprintf(stderr, "Error: data directory not writable: %s\n", directory.c_str());
        ++problems;
    }
    return problems;
}

}  // namespace

int CheckConfiguration() {
    const std::string path = DataFilePath(Program().configFileName);
    std::printf("Data directory: %s\n", GetDataDirectory().c_str());
    std::printf("Remote-control port: %u\n", static_cast<unsigned>(RcServerPort()));
    int problems = MachineSettingProblems();
    if (ReadConfiguration() != 0) {
        std::fprintf(stderr, "Error: configuration file %s cannot be read; the service would write the defaults\n",
                     path.c_str());
        return 1;
    }
    std::printf("Configuration file: %s\n", path.c_str());
    const HostConfig config = GetHostConfig();
    PrintSettings(config);
    for (const std::string& warning : ConfigurationWarnings(config)) {
        std::printf("%s\n", warning.c_str());
        ++problems;
    }
    if (problems == 0) std::printf("No warnings.\n");
    return problems == 0 ? 0 : 1;
}
