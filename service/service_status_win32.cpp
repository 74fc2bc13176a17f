#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "health_notice.h"
#include "host/health.h"
#include "service_base.h"
#include "service_names.h"
#include "service_status_handle_win32.h"

namespace {

std::atomic<SERVICE_STATUS_HANDLE> statusHandle{nullptr};

// The items that are not ok, by name; the states themselves change with every check.
std::string FailingItems() {
    std::string names;
    for (const HealthItem& item : HealthItems()) {
        if (!item.ok) names += item.name + ";";
    }
    return names;
}

}  // namespace

void SetServiceStatusHandle(SERVICE_STATUS_HANDLE handle) { statusHandle.store(handle); }

SERVICE_STATUS_HANDLE ServiceStatusHandle() { return statusHandle.load(); }

// The record has the layout of SERVICE_STATUS; in a console there is no manager to tell.
void CServiceBase::ReportStatus() {
    const SERVICE_STATUS_HANDLE handle = statusHandle.load();
    if (handle == nullptr) return;
    SERVICE_STATUS status{};
    status.dwServiceType = status_.serviceType;
    status.dwCurrentState = static_cast<DWORD>(status_.currentState);
    status.dwControlsAccepted = status_.controlsAccepted;
    status.dwWin32ExitCode = status_.win32ExitCode;
    status.dwServiceSpecificExitCode = status_.serviceSpecificExitCode;
    status.dwCheckPoint = status_.checkPoint;
    status.dwWaitHint = status_.waitHint;
    if (!::SetServiceStatus(handle, &status)) WriteErrorLogEntry("SetServiceStatus", GetLastError());
}

// A Windows service has no status text: an event-log entry says when an item goes bad or
// comes back, the first check always, so the log shows the health without an entry every 5 s.
// In a console the status goes nowhere, as on Linux without systemd.
void ReportHealth(const std::string& summary) {
    if (statusHandle.load() == nullptr) return;
    static std::mutex lock;
    static std::string reported;
    static bool first = true;
    const std::string failing = FailingItems();
    std::lock_guard<std::mutex> guard(lock);
    if (!first && failing == reported) return;
    first = false;
    reported = failing;
    WriteEventLogEntry(kServiceName, "Health: " + summary, failing.empty() ? EventType::Information : EventType::Warning);
}
