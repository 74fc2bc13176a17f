#pragma once
// Turns a HostConfig into the text of a configuration file.

#include <optional>
#include <string>
#include <string_view>

#include "config/host_config.h"

// True when the text reads back unchanged from between the quotes of a line: it holds no
// double quote (which would end the value), no line feed (which would end the line) and no
// NUL (which ends what the reader looks at).
bool IsWritableConfigText(std::string_view text);

// The key of the first text field whose text the file cannot keep, or nullptr when every
// field can be written.
const char* UnwritableConfigKey(const HostConfig& config);

// The eleven "KEY = \"value\"" lines in file order, each followed by an empty line, with
// CR LF line ends. The log path is not part of the file. A text is written as far as the
// reader keeps it (its field less the NUL). Nothing when a text cannot be written, so a
// value can never read back as another one or as another key.
std::optional<std::string> FormatConfiguration(const HostConfig& config);
