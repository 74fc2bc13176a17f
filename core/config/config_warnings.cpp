/*
 * Checks the text of a configuration file and returns one warning line per fault. A lone CR, or a
 * file that sets nothing, ends the check with a single warning. Otherwise the text is read again
 * piece by piece: first for lines that name a key without a quoted value, then for each value's
 * own faults, and last for values that parse but mean nothing to the host. The parsed record
 * supplies the values the host will use, and the raw texts supply what the warnings quote. The
 * numbers map passes each numeric key not yet warned about from ValueWarnings to MeaningWarnings,
 * so no key is warned about twice.
 */
#include "config_warnings.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "config/config_keys.h"
#include "config/config_reader.h"
#include "config/config_store.h"

namespace {

constexpr int kHighestComPort = 256;

template <class... Args>
std::string Format(const char* format, Args... args) {
    // Longer texts are cut at 511 characters; snprintf always ends the buffer with a NUL.
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

bool Known(std::int32_t printerType) {
    return printerType >= static_cast<std::int32_t>(PrinterKind::None) &&
           printerType <= static_cast<std::int32_t>(PrinterKind::ExternalEcr);
}

// A garbage file reads as an all-zero record; a written one always carries LOGGING_LEVEL.
bool NothingRead(const HostConfig& config) {
    // A file whose keys set only zeros or empty texts also counts as nothing read.
    const HostConfig empty{};
    return std::memcmp(&empty, &config, sizeof config) == 0;
}

// A line end of CR alone makes the whole file one line to the reader.
bool HasLoneCarriageReturn(const std::string& text) {
    for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
        // A CR is lone when it is the last character or is not followed by LF: "a\r\nb" passes,
        // while "a\rb" and "a\r" do not.
        if (at + 1 == text.size() || text[at + 1] != '\n') return true;
    }
    return false;
}

// What the reader takes as a number without dropping anything but blanks around it.
bool IsWholeNumber(const std::string& value) {
    const char* start = value.c_str();
    while (std::isspace(static_cast<unsigned char>(*start)) != 0) ++start;
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(start, &end, 10);
    // errno catches values beyond long long and the bounds catch values beyond int32, so
    // "3000000000" is refused even though the reader would clamp it.
    if (end == start || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
    while (std::isspace(static_cast<unsigned char>(*end)) != 0) ++end;
    // Trailing blanks are allowed, so " 7 " passes; "7x" stops at the x and fails here.
    return *end == '\0';
}

std::int32_t FieldNumber(const ConfigKey& key, const HostConfig& config) {
    const char* field = reinterpret_cast<const char*>(&config) + key.offset;
    // An Int8 field is read back as signed, so it shows the same value that ApplyValue stored.
    if (key.kind == ConfigValueKind::Int8) return static_cast<std::int8_t>(*field);
    std::int32_t number = 0;
    std::memcpy(&number, field, sizeof number);
    return number;
}

// The last value each key was set from, and the faults of the text itself.
struct FileValues {
    std::map<std::string, std::string> values;
    std::set<std::string> unread;  // named on a line that gave no value
    std::vector<std::string> warnings;
};

FileValues ReadValues(const std::string& text) {
    FileValues file;
    std::istringstream in(text);
    std::string piece;
    int line = 1;
    while (ReadConfigurationPiece(in, piece)) {
        if (const auto found = ConfigurationPieceValue(piece)) {
            // A key set on several lines keeps its last text, just as later pieces overwrite
            // earlier ones in the parsed record.
            file.values[found->key->name] = std::string(found->value);
        } else {
            for (const ConfigKey& key : kConfigKeys) {
                if (piece.find(key.name) == std::string::npos) continue;
                file.unread.insert(key.name);
                file.warnings.push_back(
                    Format("Warning: line %d names %s without a value between double quotes, not read", line, key.name));
                // Only the first key in table order found in the piece is reported, so a line
                // naming two keys gives one warning.
                break;
            }
        }
        // The count advances only on pieces that end in LF, so a line longer than 254 characters,
        // split into several pieces, keeps one number.
        if (!piece.empty() && piece.back() == '\n') ++line;
    }
    return file;
}

// Each value's own faults: text too long for its field, a number that is not one. The keys
// named are not judged again by their meaning.
std::vector<std::string> ValueWarnings(const FileValues& file, const HostConfig& config,
                                       std::map<std::string, std::string>& numbers) {
    std::vector<std::string> warnings;
    for (const ConfigKey& key : kConfigKeys) {
        const auto value = file.values.find(key.name);
        if (key.kind == ConfigValueKind::Text) {
            // key.size counts the NUL: a 16-byte field keeps 15 characters, so a 16-character
            // value warns.
            if (value != file.values.end() && value->second.size() >= key.size) {
                warnings.push_back(Format("Warning: %s is %zu characters long, only the first %zu are kept", key.name,
                                          value->second.size(), key.size - 1));
            }
            continue;
        }
        if (value == file.values.end()) {
            // A key named without a value was already warned about in ReadValues.
            if (file.unread.count(key.name) != 0) continue;
            // An absent key is judged by its parsed field, which the all-zero start leaves at 0.
            numbers[key.name] = std::to_string(FieldNumber(key, config));
        } else if (IsWholeNumber(value->second)) {
            // strtoll drops the blanks that IsWholeNumber allowed, so " 5 " is kept as "5".
            numbers[key.name] = std::to_string(std::strtoll(value->second.c_str(), nullptr, 10));
        } else {
            // The quoted number is the one the host uses: DecimalValue reads "abc" as 0 and
            // "12abc" as 12.
            warnings.push_back(Format("Warning: %s \"%s\" is not a whole number, read as %d", key.name,
                                      value->second.c_str(), FieldNumber(key, config)));
        }
    }
    return warnings;
}

// Values that read as numbers but mean nothing to the host. numbers holds the number as the
// file writes it (300, not the 44 that its low byte keeps) for each key not yet warned about.
std::vector<std::string> MeaningWarnings(const HostConfig& config, const std::map<std::string, std::string>& numbers) {
    std::vector<std::string> warnings;
    // nullptr for keys that were already warned about or named without a value, so the checks
    // below skip them.
    const auto shown = [&](const char* name) { return numbers.count(name) != 0 ? numbers.at(name).c_str() : nullptr; };
    if (const char* text = shown("COM_PORT");
        text != nullptr && config.d2xxName[0] == '\0' && (config.comPort < 1 || config.comPort > kHighestComPort)) {
        warnings.push_back(Format("Warning: COM_PORT %s is not a port from 1 to %d", text, kHighestComPort));
    }
    if (const char* text = shown("LOGGING_LEVEL");
        text != nullptr && (std::atoll(text) < 0 || std::atoll(text) > 2)) {
        warnings.push_back(Format("Warning: LOGGING_LEVEL %s is not 0, 1 or 2, taken as %s", text,
                                  config.loggingLevel <= 0 ? "0 (off)"
                                  : config.loggingLevel == 1 ? "1 (normal)"
                                                             : "2 (detailed)"));
    }
    if (const char* text = shown("PRINTER_WIDTH"); text != nullptr && (std::atoll(text) < 0 || std::atoll(text) > 1)) {
        warnings.push_back(Format("Warning: PRINTER_WIDTH %s is not 0 (57 mm) or 1 (79 mm)", text));
    }
    // Judged by the parsed record, while LOGGING_LEVEL and PRINTER_WIDTH are judged by the written
    // number.
    if (const char* text = shown("PRINTER_TYPE"); text != nullptr && !Known(config.printerType)) {
        warnings.push_back(Format("Warning: PRINTER_TYPE %s is not a known printer type (0-4)", text));
    }
    // The port fields are judged only for the printer type that reads them: PRINTER_PORT for
    // Ethernet, PRINTER_COM_PRN_PORT for a COM port.
    if (const char* text = shown("PRINTER_PORT");
        text != nullptr && config.printerType == static_cast<std::int32_t>(PrinterKind::Ethernet) &&
        (config.printerPort <= 0 || config.printerPort > 65535)) {
        warnings.push_back(Format("Warning: PRINTER_PORT %s is not a TCP port", text));
    }
    if (const char* text = shown("PRINTER_COM_PRN_PORT");
        text != nullptr && config.printerType == static_cast<std::int32_t>(PrinterKind::ComPort) &&
        (config.printerComPrnPort <= 0 || config.printerComPrnPort > kHighestComPort)) {
        warnings.push_back(
            Format("Warning: PRINTER_COM_PRN_PORT %s is not a port from 1 to %d", text, kHighestComPort));
    }
    return warnings;
}

}  // namespace

std::vector<std::string> ConfigurationWarnings(const std::string& fileText) {
    // The rest would only repeat what this fault did to the file.
    if (HasLoneCarriageReturn(fileText)) {
        return {"Warning: the configuration file's lines end in CR alone, so it reads as one line and most "
                "settings are lost"};
    }
    std::istringstream in(fileText);
    const HostConfig config = ParseConfiguration(in);
    // Stopping here gives one warning instead of one for every number left at 0.
    if (NothingRead(config)) return {"Warning: the configuration holds no known setting, logging is off"};
    FileValues file = ReadValues(fileText);
    std::vector<std::string> warnings = std::move(file.warnings);
    std::map<std::string, std::string> numbers;
    // Warnings come in this order: unread lines first, then value faults in key-table order, then
    // meaning faults.
    for (std::string& warning : ValueWarnings(file, config, numbers)) warnings.push_back(std::move(warning));
    for (std::string& warning : MeaningWarnings(config, numbers)) warnings.push_back(std::move(warning));
    return warnings;
}
