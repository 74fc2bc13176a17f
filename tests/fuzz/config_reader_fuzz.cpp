// The configuration file as people and SET leave it. Two oracles, picked by byte 0:
// - even: the bytes are a file. What the reader makes of it, written and read again, is the
//   same record.
// - odd: the bytes are a record (as a SET block brings it). Either the writer refuses it, and
//   then a text in it cannot be kept, or what it writes reads back as the same record.

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "config/config_keys.h"
#include "config/config_reader.h"
#include "config/config_writer.h"
#include "fuzz_host.h"

namespace {

HostConfig Reread(const std::string& text) {
    std::istringstream in(text);
    return ParseConfiguration(in);
}

// The record as the file can hold it: each text up to its NUL and at most its field less
// one byte, zeros behind; the log path is not in the file.
HostConfig AsFileHoldsIt(const HostConfig& config) {
    HostConfig kept = config;
    for (const ConfigKey& key : kConfigKeys) {
        if (key.kind != ConfigValueKind::Text) continue;
        char* field = reinterpret_cast<char*>(&kept) + key.offset;
        field[key.size - 1] = '\0';
        const std::size_t length = std::strlen(field);
        std::memset(field + length, 0, key.size - length);
    }
    std::memset(kept.logPath, 0, sizeof kept.logPath);
    return kept;
}

bool Same(const HostConfig& a, const HostConfig& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void CheckFile(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const HostConfig read = ParseConfiguration(in);
    // Whatever the reader takes from a file, the writer can keep.
    FUZZ_CHECK(UnwritableConfigKey(read) == nullptr);
    const std::optional<std::string> written = FormatConfiguration(read);
    FUZZ_CHECK(written.has_value());
    FUZZ_CHECK(Same(Reread(*written), read));
}

void CheckRecord(const std::uint8_t* data, std::size_t size) {
    HostConfig config{};
    std::memcpy(&config, data, std::min(size, sizeof config));
    const std::optional<std::string> written = FormatConfiguration(config);
    if (!written) {
        FUZZ_CHECK(UnwritableConfigKey(config) != nullptr);
        return;
    }
    FUZZ_CHECK(Same(Reread(*written), AsFileHoldsIt(config)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitFuzzHost();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if (data[0] % 2 == 0) {
        CheckFile(data + 1, size - 1);
    } else {
        CheckRecord(data + 1, size - 1);
    }
    return 0;
}
