#pragma once
// TermbridgeService's own start and stop sequences.

#include "host/host.h"
#include "service_base.h"
#include "watchdog.h"

class CTermbridgeService : public CServiceBase {
public:
    CTermbridgeService(const char* serviceName, Host::Parts& parts);

protected:
    void OnStart(std::uint32_t argc, char** argv) override;
    void OnStop() override;
    // SIGHUP: reopens the log (after a rotation) and re-reads the configuration.
    void OnParamChange() override;
    // SIGUSR1: writes the health summary to the log.
    void OnInterrogate() override;

private:
    Host::Parts& parts_;
    Watchdog watchdog_;
};
