// MESSAGE_SEND_CONFIGURATION: the whole configuration block, read or replaced.

#include <algorithm>
#include <cstring>
#include <string>

#include "common/fixed_field.h"
#include "common/program.h"
#include "config/config_file.h"
#include "config/config_secrets.h"
#include "config/config_keys.h"
#include "config/config_writer.h"
#include "config/data_directory.h"
#include "config/log.h"
#include "remote/rc_catalogue.h"
#include "remote/rc_protocol.h"

namespace {

template <std::size_t N>
void EndWithNul(char (&field)[N]) {
    field[N - 1] = '\0';
}

// The client's block, made safe to use: every text ends inside its field, and the log path
// is ours to say, not the client's.
HostConfig AcceptedBlock(const std::uint8_t* block) {
    HostConfig config;
    std::memcpy(&config, block, sizeof config);
    EndWithNul(config.printerIp);
    EndWithNul(config.printerD2xxDeviceName);
    EndWithNul(config.d2xxName);
    EndWithNul(config.gsmUserName);
    EndWithNul(config.gsmPassword);
    CopyToField(config.logPath, sizeof config.logPath, DataFilePath(Program().logFileName));
    return config;
}

// The keys whose values the new block changes, by name.
std::string ChangedKeys(const HostConfig& before, const HostConfig& after) {
    const auto* old = reinterpret_cast<const std::uint8_t*>(&before);
    const auto* now = reinterpret_cast<const std::uint8_t*>(&after);
    std::string changed;
    for (const ConfigKey& key : kConfigKeys) {
        if (std::memcmp(old + key.offset, now + key.offset, key.size) == 0) continue;
        changed += (changed.empty() ? "" : ", ") + std::string(key.name);
    }
    return changed.empty() ? "nothing" : changed;
}

// The trail of what clients do must not be switched off by a client: a level that writes
// nothing is not taken from one.
void KeepLogging(HostConfig& config, const HostConfig& current) {
    if (config.loggingLevel > 0) return;
    const std::int8_t kept = current.loggingLevel > 0 ? current.loggingLevel : std::int8_t{1};
    LogMessage("Warning: LOGGING_LEVEL %d from a remote client not taken, kept at %d", config.loggingLevel, kept);
    config.loggingLevel = kept;
}

void GetConfiguration(RcReply& reply) {
    LogMessage("GET CONFIGURATION");
    if (ReadConfiguration() != 0) {
        reply.Byte(kRcConfigReadFailed);
        return;
    }
    const HostConfig config = WithSecretsHidden(GetHostConfig());
    reply.Byte(0);
    reply.Bytes(&config, sizeof config);
}

void SetConfiguration(RcPayload payload, RcReply& reply) {
    LogMessage("SET CONFIGURATION");
    if (payload.size() < 1 + kRcConfigBlockSize) {
        LogMessage("Error: configuration block too short (%d bytes), nothing changed",
                   static_cast<int>(payload.size()) - 1);
        reply.Byte(kRcConfigWriteFailed);
        return;
    }
    HostConfig config = AcceptedBlock(payload.data() + 1);
    // The block a GET gave out, sent back: the password it did not show stays as stored.
    if (HoldsSecretPlaceholder(config)) KeepStoredSecrets(config, ReadConfiguration() == 0 ? GetHostConfig() : HostConfig{});
    const HostConfig current = GetHostConfig();
    KeepLogging(config, current);
    // A text the file cannot keep would read back as something else, maybe as another key.
    if (const char* key = UnwritableConfigKey(config)) {
        LogMessage("Error: %s holds a character the configuration file cannot keep, nothing changed", key);
        reply.Byte(kRcConfigWriteFailed);
        return;
    }
    SetHostConfig(config);
    LogMessage("SET CONFIGURATION changes %s", ChangedKeys(current, config).c_str());
    reply.Byte(WriteConfiguration() == 0 ? 0 : kRcConfigWriteFailed);
}

}  // namespace

static_assert(sizeof(HostConfig) == kRcConfigBlockSize);

void SendConfigurationMessage(RemoteState& /*remote*/, RcPayload payload, RcReply& reply) {
    LogMessage("MESSAGE_SEND_CONFIGURATION MESSAGE RECEIVED");
    if (payload.empty()) return;
    switch (payload[0]) {
        case kRcConfigGet: GetConfiguration(reply); break;
        case kRcConfigSet: SetConfiguration(payload, reply); break;
        default: break;  // answered without payload
    }
}
