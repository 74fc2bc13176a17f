#include "host_config.h"

#include "common/installed.h"
#include "config/config_store.h"

HostConfig GetHostConfig() { return Configuration().Get(); }

void SetHostConfig(const HostConfig& config) { Configuration().Set(config); }

void ModifyHostConfig(const std::function<void(HostConfig&)>& change) { Configuration().Modify(change); }

int CurrentLogLevel() {
    // Tools share the frame code, and its log calls, without running a host: no host, no log.
    const ConfigStore* store = Installed<ConfigStore>::Find();
    return store == nullptr ? 0 : store->LogLevel();
}
