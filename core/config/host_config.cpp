#include "host_config.h"

#include "config/config_store.h"

HostConfig GetHostConfig() { return Configuration().Get(); }

void SetHostConfig(const HostConfig& config) { Configuration().Set(config); }

void ModifyHostConfig(const std::function<void(HostConfig&)>& change) { Configuration().Modify(change); }

int CurrentLogLevel() { return Configuration().LogLevel(); }
