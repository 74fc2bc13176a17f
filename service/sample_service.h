/*
 * Service whose start and stop sequences run inside CServiceBase's control handling.
 */
#pragma once
// TermbridgeService's own start and stop sequences.

#include "service_base.h"
#include "watchdog.h"

class CSampleService : public CServiceBase {
public:
    explicit CSampleService(const char* serviceName);

protected:
    void OnStart(std::uint32_t argc, char** argv) override;
    void OnStop() override;

private:
    // Started last in OnStart and stopped first in OnStop.
    Watchdog watchdog_;
};
