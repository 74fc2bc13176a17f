/*
 * Serializes a HostConfig into configuration file text by walking kConfigKeys and reading each
 * field at its recorded offset according to its kind. The whole file is refused when any text
 * field holds a double quote, line feed or NUL.
 */
#include "config_writer.h"

#include <cstdint>
#include <cstring>

#include "common/fixed_field.h"
#include "config/config_keys.h"

namespace {

const char* FieldOf(const ConfigKey& key, const HostConfig& config) {
    // key.offset is a byte offset into the record, so the field is reached through a char pointer
    // to the record's start.
    return reinterpret_cast<const char*>(&config) + key.offset;
}

// What the reader keeps of the field: up to its NUL and never its last byte, which the
// reader needs for the NUL. A block from a remote client need not hold a NUL.
std::string FieldTextAsRead(const ConfigKey& key, const HostConfig& config) {
    return FieldText(FieldOf(key, config), key.size - 1);
}

std::string ValueText(const ConfigKey& key, const HostConfig& config) {
    const char* field = FieldOf(key, config);
    switch (key.kind) {
        case ConfigValueKind::Text:
            return FieldTextAsRead(key, config);
        case ConfigValueKind::Int32: {
            std::int32_t number;
            // memcpy reads the field's raw bytes without relying on the field's type or alignment.
            std::memcpy(&number, field, sizeof number);
            return std::to_string(number);
        }
        case ConfigValueKind::Int8: {
            std::int8_t number;
            std::memcpy(&number, field, sizeof number);
            return std::to_string(number);
        }
    }
    return std::string();
}

}  // namespace

bool IsWritableConfigText(std::string_view text) {
    // The explicit length of 3 keeps the NUL in the search set. A plain literal would end at it
    // and search only for the quote and the line feed.
    return text.find_first_of(std::string_view("\"\n\0", 3)) == std::string_view::npos;
}

const char* UnwritableConfigKey(const HostConfig& config) {
    for (const ConfigKey& key : kConfigKeys) {
        if (key.kind == ConfigValueKind::Text && !IsWritableConfigText(FieldTextAsRead(key, config))) {
            return key.name;
        }
    }
    return nullptr;
}

std::optional<std::string> FormatConfiguration(const HostConfig& config) {
    // The check runs before any text is built, so a refused record yields nothing rather than a
    // partial file.
    if (UnwritableConfigKey(config) != nullptr) return std::nullopt;
    std::string text;
    for (const ConfigKey& key : kConfigKeys) {
        text += key.name;
        text += " = \"";
        text += ValueText(key, config);
        // For example, PRINTER_PORT holding 9100 becomes PRINTER_PORT = "9100" followed by two CR
        // LF pairs.
        text += "\"\r\n\r\n";
    }
    return text;
}
