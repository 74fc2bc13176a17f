#include "termbridge_service.h"

#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_file.h"
#include "config/data_directory.h"
#include "config/file_owner.h"
#include "config/log.h"
#include "devices/devices.h"
#include "common/program.h"
#include "host/health.h"
#include "host/host_parts.h"
#include "host/monitoring.h"
#include "host/settings_check.h"
#include "output/output_state.h"
#include "output/printer_test.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"
#include "requests/request_state.h"
#include "journal_alerts.h"
#include "watchdog.h"

namespace {

constexpr auto kStopPause = std::chrono::milliseconds(200);
// The system's "access denied", as the service manager reports it.
constexpr std::uint32_t kRefusedDataDirectory = 5;

void LoadFtdiLibraries(DeviceSet& devices) {
    if (devices.pinpadD2xx.LoadD2xx() == 0) {
        LogMessage("Ftd2xx.dll for pinpad installed ok");
    } else {
        LogMessage("Ftd2xx.dll NOT installed");
    }
    if (devices.printerD2xx.LoadD2xx() == 0) LogMessage("Ftd2xx.dll for printer installed ok");
}

// The error entry names the file and why it could not be opened; the service runs on without.
void ReportLogOpen(const CServiceBase& service, bool opened, int reason) {
    if (opened) {
        WriteEventLogEntry(service.Name(), "Debug open OK", EventType::Information);
        return;
    }
    const std::string text = std::string("Error: Debug NOT open: ") + DataFilePath(Program().logFileName) + ": " +
                             std::strerror(reason);
    WriteEventLogEntry(service.Name(), text, EventType::Error);
    // Without a log, stderr is what the console and the system's journal still see.
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

CTermbridgeService::CTermbridgeService(const char* serviceName, Host::Parts& parts)
    : CServiceBase(serviceName), parts_(parts), watchdog_(parts.link, parts.remote) {}

// Never fails on its own account: without a log, an FTDI library, the remote-control port or
// the watchdog the service still runs.
void CTermbridgeService::OnStart(std::uint32_t /*argc*/, char** /*argv*/) {
    WriteEventLogEntry("TermbridgeService in OnStart", EventType::Information);
    // Before anything is written there: files root leaves would lock the owner's service out.
    if (const std::string owner = DataDirectoryOwnerProblem(GetDataDirectory()); !owner.empty()) {
        WriteEventLogEntry(("Error: " + owner).c_str(), EventType::Error);
        std::fprintf(stderr, "Error: %s\n", owner.c_str());
        throw ServiceError(kRefusedDataDirectory);
    }
    // The configuration comes first: its logging level decides what the log keeps.
    ApplyStartupConfiguration();
    PassLogAlertsToJournal();
    const bool logOpened = OpenLog() == 0;
    ReportLogOpen(*this, logOpened, errno);
    ReportSettingsWarnings();
    LoadFtdiLibraries(parts_.devices);
    parts_.requests.ClearAllowedTransactions();
    StartPrinterTest(parts_.output);
    StartMonitoring(true);  // logs its own failures
    watchdog_.Start();
}

// The watchdog ends first, so that it cannot bring the link back while it is being stopped.
void CTermbridgeService::OnStop() {
    WriteEventLogEntry("TermbridgeService in OnStop", EventType::Information);
    watchdog_.Stop();
    StopMonitoring();
    std::this_thread::sleep_for(kStopPause);
    // Clears RcRunning, closes the listening socket and marks the server not initialised.
    StopRcServer(parts_.remote);
    std::this_thread::sleep_for(kStopPause);
    CloseLog();
    SetLogAlertSink(nullptr);
}

// The log first, so that what the re-read says lands in the new file.
void CTermbridgeService::OnParamChange() {
    const bool logOpened = OpenLog() == 0;
    if (!logOpened) ReportLogOpen(*this, false, errno);
    LogMessage("Info: SIGHUP received, log reopened, re-reading the configuration");
    ApplyStartupConfiguration();
    ReportSettingsWarnings();
    ReloadRcAccessSettings(parts_.remote);
    StartPrinterTest(parts_.output);  // the printer named now, not the one of the start
}

void CTermbridgeService::OnInterrogate() { LogMessage("Status: %s", HealthSummary().c_str()); }
