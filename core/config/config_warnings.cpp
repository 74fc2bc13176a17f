#include "config_warnings.h"

#include <cstdio>
#include <cstring>

#include "config/config_store.h"
#include "config/log.h"

namespace {

constexpr int kHighestComPort = 256;

template <class... Args>
std::string Format(const char* format, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

bool Known(std::int32_t printerType) {
    return printerType >= static_cast<std::int32_t>(PrinterKind::None) &&
           printerType <= static_cast<std::int32_t>(PrinterKind::ExternalEcr);
}

// A garbage file reads as an all-zero record; a written one always carries LOGGING_LEVEL.
bool NothingRead(const HostConfig& config) {
    HostConfig empty{};
    std::memcpy(empty.logPath, config.logPath, sizeof empty.logPath);
    return std::memcmp(&empty, &config, sizeof config) == 0;
}

}  // namespace

std::vector<std::string> ConfigurationWarnings(const HostConfig& config) {
    std::vector<std::string> warnings;
    if (NothingRead(config)) {
        warnings.push_back("Warning: the configuration holds no known setting, logging is off");
        return warnings;
    }
    if (config.d2xxName[0] == '\0' && (config.comPort < 0 || config.comPort > kHighestComPort)) {
        warnings.push_back(Format("Warning: COM_PORT %d is not a port from 1 to %d", config.comPort, kHighestComPort));
    }
    if (config.loggingLevel < 0 || config.loggingLevel > 2) {
        warnings.push_back(Format("Warning: LOGGING_LEVEL %d is not 0, 1 or 2, taken as %s", config.loggingLevel,
                                  config.loggingLevel < 0 ? "0 (off)" : "2 (detailed)"));
    }
    if (config.printerWidth < 0 || config.printerWidth > 1) {
        warnings.push_back(Format("Warning: PRINTER_WIDTH %d is not 0 (57 mm) or 1 (79 mm)", config.printerWidth));
    }
    if (!Known(config.printerType)) {
        warnings.push_back(Format("Warning: PRINTER_TYPE %d is not a known printer type (0-4)", config.printerType));
    }
    if (config.printerType == static_cast<std::int32_t>(PrinterKind::Ethernet) &&
        (config.printerPort <= 0 || config.printerPort > 65535)) {
        warnings.push_back(Format("Warning: PRINTER_PORT %d is not a TCP port", config.printerPort));
    }
    if (config.printerType == static_cast<std::int32_t>(PrinterKind::ComPort) &&
        (config.printerComPrnPort <= 0 || config.printerComPrnPort > kHighestComPort)) {
        warnings.push_back(Format("Warning: PRINTER_COM_PRN_PORT %d is not a port from 1 to %d",
                                  config.printerComPrnPort, kHighestComPort));
    }
    return warnings;
}

std::size_t ReportConfigurationWarnings() {
    std::vector<std::string> warnings = ConfigurationWarnings(GetHostConfig());
    for (const std::string& warning : warnings) LogMessage("%s", warning.c_str());
    const std::size_t count = warnings.size();
    Configuration().SetWarnings(std::move(warnings));
    return count;
}

std::vector<std::string> LastConfigurationWarnings() { return Configuration().Warnings(); }
