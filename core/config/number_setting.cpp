/*
 * Reads a machine setting that holds a bounded whole number, taking the setting's fallback when it
 * is missing or malformed, and words the log line for a bad value.
 */
#include "number_setting.h"

#include <cstdio>
#include <cstdlib>

#include "config/data_directory.h"
#include "config/log.h"

namespace {

// Accepts only when strtol read at least one digit, the whole text was used and the value lies
// within the bounds: "12x" or an out-of-range "99999" fail.
bool Parse(const NumberSetting& setting, const std::string& text, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && value >= setting.least && value <= setting.most;
}

}  // namespace

std::string NumberSettingProblem(const NumberSetting& setting, const std::string& text) {
    long value = 0;
    // An empty text is a missing setting, not a fault, so there is nothing to report.
    if (text.empty() || Parse(setting, text, value)) return std::string();
    char line[512];
    std::snprintf(line, sizeof line, "Error: %s value %s is not a number from %ld to %ld, %ld taken", setting.name,
                  text.c_str(), setting.least, setting.most, setting.fallback);
    return line;
}

long ReadNumberSetting(const NumberSetting& setting) {
    const std::string text = ReadMachineSetting(setting.name);
    long value = 0;
    if (text.empty()) return setting.fallback;
    if (Parse(setting, text, value)) return value;
    // Passed through "%s" so that a percent sign in the setting's text is never read as a format.
    LogMessage("%s", NumberSettingProblem(setting, text).c_str());
    return setting.fallback;
}
