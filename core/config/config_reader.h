#pragma once
// Turns the text of a configuration file into a HostConfig.

#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_keys.h"
#include "config/host_config.h"

// Reads the file piece by piece as a 255-byte line buffer would: at most 254 characters
// per piece, so a longer line is several pieces. CR LF and LF both end a line.
bool ReadConfigurationPiece(std::istream& in, std::string& piece);

struct PieceValue {
    const ConfigKey* key;
    std::string_view value;  // as it stands between the quotes, within the piece
};
// The key that one piece sets and the text it sets it from: the first key (in file order) that
// yields a value. Nothing when no key does.
std::optional<PieceValue> ConfigurationPieceValue(const std::string& piece);

// Applies one piece to the record: the first key (in file order) that yields a value
// sets its field. False when no key yields a value.
bool ApplyConfigurationPiece(const std::string& piece, HostConfig& config);

// Every piece of the stream applied to an all-zero record.
HostConfig ParseConfiguration(std::istream& in);
