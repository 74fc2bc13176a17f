#pragma once
// The service's health as systemd shows it: one status line, and the watchdog's keep-alive
// when systemd watches the service.

#include <string>

void ReportHealth(const std::string& summary);
