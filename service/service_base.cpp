/*
 * Runs each service control through one pattern: report a pending state, call the derived class's
 * hook, then report the settled state. A hook that throws is logged under the service's name and
 * leads to a fallback state instead of leaving the method. A ServiceError also supplies the system
 * error code, which is logged and, on start, reported as the exit code. Every state change goes
 * through SetServiceStatus, which numbers pending reports from one process-wide counter before
 * calling ReportStatus.
 */
#include "service_base.h"

#include <atomic>
#include <string>

namespace {

// Shared by every report of the process; running and stopped carry 0 instead.
std::atomic<std::uint32_t> checkPoint{1};

std::string ErrorText(std::uint32_t code) { return "system error " + std::to_string(code); }

}  // namespace

// Lets tests start each run's checkpoints from 1 again.
void ResetCheckPointForTests() { checkPoint.store(1); }

// Code 5 reads "system error 5" as what().
ServiceError::ServiceError(std::uint32_t code) : std::runtime_error(ErrorText(code)), code_(code) {}

// Starts as StartPending and accepts only stop and shutdown, with the remaining four fields at 0.
CServiceBase::CServiceBase(const char* serviceName)
    : name_(serviceName),
      status_{kServiceOwnProcess, ServiceState::StartPending, kServiceAcceptStop | kServiceAcceptShutdown, 0, 0, 0, 0} {}

// A ServiceError ends in Stopped with its code as the exit code. Any other exception ends in
// Stopped with the default exit code, so only the event log tells the two apart.
void CServiceBase::Start(std::uint32_t argc, char** argv) {
    try {
        SetServiceStatus(ServiceState::StartPending);
        OnStart(argc, argv);
        SetServiceStatus(ServiceState::Running);
    } catch (const ServiceError& error) {
        WriteErrorLogEntry("Service Start", error.code());
        SetServiceStatus(ServiceState::Stopped, error.code());
    } catch (...) {
        WriteEventLogEntry("Service failed to start.", EventType::Error);
        SetServiceStatus(ServiceState::Stopped);
    }
}

void CServiceBase::Stop() {
    // Saved so that a failed stop reports the state held before it again, Running say, rather than
    // staying in StopPending.
    const ServiceState original = status_.currentState;
    try {
        SetServiceStatus(ServiceState::StopPending);
        OnStop();
        SetServiceStatus(ServiceState::Stopped);
    } catch (const ServiceError& error) {
        WriteErrorLogEntry("Service Stop", error.code());
        SetServiceStatus(original);
    } catch (...) {
        WriteEventLogEntry("Service failed to stop.", EventType::Error);
        SetServiceStatus(original);
    }
}

void CServiceBase::Pause() {
    try {
        SetServiceStatus(ServiceState::PausePending);
        OnPause();
        SetServiceStatus(ServiceState::Paused);
    } catch (const ServiceError& error) {
        WriteErrorLogEntry("Service Pause", error.code());
        // A failed pause reports Running again.
        SetServiceStatus(ServiceState::Running);
    } catch (...) {
        WriteEventLogEntry("Service failed to pause.", EventType::Error);
        SetServiceStatus(ServiceState::Running);
    }
}

void CServiceBase::Continue() {
    try {
        SetServiceStatus(ServiceState::ContinuePending);
        OnContinue();
        SetServiceStatus(ServiceState::Running);
    } catch (const ServiceError& error) {
        WriteErrorLogEntry("Service Continue", error.code());
        // A failed continue stays Paused.
        SetServiceStatus(ServiceState::Paused);
    } catch (...) {
        WriteEventLogEntry("Service failed to resume.", EventType::Error);
        SetServiceStatus(ServiceState::Paused);
    }
}

// No pending state is reported; a throwing hook leaves the status as it was.
void CServiceBase::Shutdown() {
    try {
        OnShutdown();
        SetServiceStatus(ServiceState::Stopped);
    } catch (const ServiceError& error) {
        WriteErrorLogEntry("Service Shutdown", error.code());
    } catch (...) {
        WriteEventLogEntry("Service failed to shut down.", EventType::Error);
    }
}

void CServiceBase::ParamChange() {
    // Ignored unless Running, as Interrogate is too.
    if (status_.currentState != ServiceState::Running) return;
    try {
        OnParamChange();
    } catch (const ServiceError& error) {
        WriteErrorLogEntry("Service ParamChange", error.code());
    } catch (...) {
        WriteEventLogEntry("Service failed to re-read its parameters.", EventType::Error);
    }
}

void CServiceBase::Interrogate() {
    if (status_.currentState != ServiceState::Running) return;
    try {
        OnInterrogate();
    } catch (...) {
        WriteEventLogEntry("Service failed to report its state.", EventType::Error);
    }
}

void CServiceBase::WriteEventLogEntry(const char* message, EventType type) const {
    ::WriteEventLogEntry(name_, message, type);
}

void CServiceBase::WriteErrorLogEntry(const char* function, std::uint32_t error) const {
    ::WriteErrorLogEntry(name_, function, error);
}

void CServiceBase::SetServiceStatus(ServiceState state, std::uint32_t exitCode) {
    status_.currentState = state;
    status_.win32ExitCode = exitCode;
    status_.waitHint = 0;
    const bool settled = state == ServiceState::Running || state == ServiceState::Stopped;
    // fetch_add returns the old value, and the counter never falls back. Start reports
    // StartPending as 1 and Running as 0, and a later stop reports StopPending as 2.
    status_.checkPoint = settled ? 0 : checkPoint.fetch_add(1);
    ReportStatus();
}
