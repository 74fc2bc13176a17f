/*
 * Turns a host configuration block into NAME=value lines or a JSON object, and writes one
 * NAME=value setting back into the block. Each entry of kConfigKeys gives a field's offset, size
 * and kind. Text fields are read through the fixed-field helper. Integer fields are one signed
 * byte or four bytes in host byte order. ApplyConfigSetting changes the block only after every
 * check has passed, so a refused setting leaves the block as it was.
 */
#include "ecr_config_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/fixed_field.h"
#include "config/config_keys.h"
#include "config/config_writer.h"
#include "ecr_report.h"
#include "output/ansi_text.h"

namespace {

// What the host makes sense of; --force sends anything that fits the field.
struct ValueRange {
    const char* key;
    long low;
    // INT_MAX here means no upper limit; the refusal message then says "or more".
    long high;
    const char* meaning;
};

// Keys missing from this table are checked only against the width of their field.
constexpr ValueRange kValueRanges[] = {
    {"PRINTER_PORT", 0, 65535, "a TCP port"},
    {"PRINTER_COM_PRN_PORT", 0, INT_MAX, "a COM port number, 0 = none"},
    {"COM_PORT", 0, INT_MAX, "a COM port number, 0 = none"},
    {"LOGGING_LEVEL", 0, 2, "0 off, 1 normal, 2 detailed"},
    {"PRINTER_WIDTH", 0, 1, "0 = 57 mm, 1 = 79 mm"},
    {"PRINTER_TYPE", static_cast<long>(PrinterKind::None), static_cast<long>(PrinterKind::ExternalEcr),
     "0 none, 1 Windows default, 2 COM port, 3 Ethernet, 4 external ECR"},
};

// Linear search by exact name; nullptr means no range check applies beyond the field width.
const ValueRange* RangeOf(const std::string& name) {
    for (const ValueRange& range : kValueRanges) {
        if (name == range.key) return &range;
    }
    return nullptr;
}

const ConfigKey* FindKey(const std::string& name) {
    for (const ConfigKey& key : kConfigKeys) {
        if (name == key.name) return &key;
    }
    return nullptr;
}

// A size of 1 is read as a signed byte, so 0xFF shows as -1; every other size reads four bytes.
long long ReadInteger(const std::uint8_t* field, std::size_t size) {
    if (size == 1) return static_cast<std::int8_t>(field[0]);
    std::int32_t value;
    std::memcpy(&value, field, sizeof value);
    return value;
}

}  // namespace

std::string FieldText(const ecr::ConfigBlock& block, const ConfigKey& key) {
    return ::FieldText(reinterpret_cast<const char*>(block.data() + key.offset), key.size);
}

// Lines come out in kConfigKeys order, one per key.
std::vector<std::string> ConfigLines(const ecr::ConfigBlock& block) {
    std::vector<std::string> lines;
    for (const ConfigKey& key : kConfigKeys) {
        const std::string value = key.kind == ConfigValueKind::Text
                                      ? FieldText(block, key)
                                      : std::to_string(ReadInteger(block.data() + key.offset, key.size));
        lines.push_back(std::string(key.name) + "=" + value);
    }
    return lines;
}

std::string ConfigJson(const ecr::ConfigBlock& block) {
    std::string json = "{";
    for (const ConfigKey& key : kConfigKeys) {
        // A size above 1 means an entry already follows the "{", so every entry except the first
        // gets a comma before it.
        if (json.size() > 1) json += ",";
        json += JsonString(key.name) + ":";
        // The host's texts are Windows-1252; JSON is UTF-8.
        json += key.kind == ConfigValueKind::Text ? JsonString(AnsiToUtf8(FieldText(block, key)))
                                                  : std::to_string(ReadInteger(block.data() + key.offset, key.size));
    }
    return json + "}";
}

bool ApplyConfigSetting(ecr::ConfigBlock& block, const std::string& setting, bool force, std::string& error) {
    const auto equals = setting.find('=');
    // With no '=', substr(0, npos) is the whole setting, so the error names all of it.
    const ConfigKey* key = equals == std::string::npos ? nullptr : FindKey(setting.substr(0, equals));
    if (key == nullptr) {
        error = "unknown setting '" + setting.substr(0, equals) + "'";
        return false;
    }
    const std::string value = setting.substr(equals + 1);
    std::uint8_t* field = block.data() + key->offset;
    if (key->kind == ConfigValueKind::Text) {
        // One byte must stay free for a terminating zero: a 16-byte field takes at most 15
        // characters.
        if (value.size() >= key->size) {
            error = std::string(key->name) + " takes at most " + std::to_string(key->size - 1) + " characters";
            return false;
        }
        if (!IsWritableConfigText(value)) {
            // The host would answer 0xFE and keep its file: the file has no way to hold it.
            error = std::string(key->name) + " cannot hold a double quote, a line feed or a NUL";
            return false;
        }
        // Zeroing first clears the tail of a longer previous value.
        std::memset(field, 0, key->size);
        std::memcpy(field, value.data(), value.size());
        return true;
    }
    char* end = nullptr;
    // errno is reset so that an out-of-range strtol result can be told apart from a genuine
    // LONG_MAX.
    errno = 0;
    const long number = std::strtol(value.c_str(), &end, 10);
    // These are the limits of the field width, for example -128 to 127 for one byte; values such
    // as "", "12x" or "99999999999" fail here even with --force.
    const long low = key->size == 1 ? SCHAR_MIN : INT_MIN;
    const long high = key->size == 1 ? SCHAR_MAX : INT_MAX;
    if (value.empty() || *end != '\0' || errno != 0 || number < low || number > high) {
        error = std::string(key->name) + " needs a whole number from " + std::to_string(low) + " to " +
                std::to_string(high);
        return false;
    }
    const ValueRange* range = RangeOf(key->name);
    // --force skips only this range check, never the width checks above.
    if (!force && range != nullptr && (number < range->low || number > range->high)) {
        error = setting + " refused: " + key->name + " takes " + std::to_string(range->low) +
                (range->high == INT_MAX ? " or more" : " to " + std::to_string(range->high)) + " (" +
                range->meaning + "); --force sends it all the same";
        return false;
    }
    if (key->size == 1) {
        // Going through int8_t stores the two's-complement byte, so -1 becomes 0xFF.
        field[0] = static_cast<std::uint8_t>(static_cast<std::int8_t>(number));
    } else {
        const auto value32 = static_cast<std::int32_t>(number);
        std::memcpy(field, &value32, sizeof value32);
    }
    return true;
}
