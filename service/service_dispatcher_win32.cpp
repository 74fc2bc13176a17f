#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "event_log.h"
#include "service_dispatcher.h"
#include "service_status_handle_win32.h"
#include "wide_text_win32.h"

namespace {

// The manager's callbacks take no context: they reach the one service object through this.
std::atomic<CServiceBase*> runningService{nullptr};

// A stop or shutdown that comes while the start still runs waits for it, so OnStop never runs
// beside OnStart.
std::mutex startLock;

bool IsStopped(const CServiceBase& service) { return service.Status().currentState == ServiceState::Stopped; }

DWORD WINAPI ControlHandler(DWORD control, DWORD /*eventType*/, LPVOID /*eventData*/, LPVOID /*context*/) {
    CServiceBase* service = runningService.load();
    if (service == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
    switch (control) {
    case SERVICE_CONTROL_STOP: {
        std::lock_guard<std::mutex> guard(startLock);
        if (!IsStopped(*service)) service->Stop();
        return NO_ERROR;
    }
    case SERVICE_CONTROL_SHUTDOWN: {
        std::lock_guard<std::mutex> guard(startLock);
        if (!IsStopped(*service)) service->Shutdown();
        return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// The manager's arguments, as the service object takes them.
class NarrowArguments {
public:
    NarrowArguments(DWORD argc, LPWSTR* argv) {
        for (DWORD i = 0; i < argc; ++i) texts_.push_back(Utf8Text(argv[i]));
        for (std::string& text : texts_) pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
    }
    std::uint32_t count() const { return static_cast<std::uint32_t>(texts_.size()); }
    char** vector() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// Runs on a thread of the dispatcher's own: that is the start's thread.
void WINAPI ServiceEntry(DWORD argc, LPWSTR* argv) {
    CServiceBase* service = runningService.load();
    if (service == nullptr) return;
    // Held from before the handler exists: a control can come as soon as it does.
    std::lock_guard<std::mutex> guard(startLock);
    const std::wstring name = WideText(service->Name());
    const SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(name.c_str(), ControlHandler, nullptr);
    if (handle == nullptr) {
        // No status can reach the manager, and nothing has been started.
        WriteErrorLogEntry(service->Name(), "RegisterServiceCtrlHandler", GetLastError());
        return;
    }
    SetServiceStatusHandle(handle);
    NarrowArguments arguments(argc, argv);
    service->Start(arguments.count(), arguments.vector());
}

}  // namespace

std::uint32_t RunServiceDispatcher(CServiceBase& service) {
    const std::wstring name = WideText(service.Name());
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(name.c_str()), ServiceEntry}, {nullptr, nullptr}};
    runningService.store(&service);
    const BOOL ran = StartServiceCtrlDispatcherW(table);
    const DWORD error = ran ? 0 : GetLastError();
    runningService.store(nullptr);
    SetServiceStatusHandle(nullptr);
    return error;
}

namespace {

// A handle closed with its owner.
class EventHandle {
public:
    explicit EventHandle(bool manualReset) : handle_(CreateEventW(nullptr, manualReset, FALSE, nullptr)) {}
    ~EventHandle() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// What the console handler, which takes no context, signals to the running service. Made once
// and kept, so that a handler still running after the service ended never finds them closed.
struct ConsoleStop {
    HANDLE request = CreateEventW(nullptr, FALSE, FALSE, nullptr);   // one stop request
    HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // the service has stopped
};
ConsoleStop& ConsoleStopEvents() {
    static ConsoleStop events;
    return events;
}
std::atomic<bool> runningInConsole{false};

// Runs on a thread of its own. Close, logoff and shutdown end the process as soon as the
// handler returns, so it returns only once the stop sequence has run.
BOOL WINAPI ConsoleHandler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    if (!runningInConsole.load()) return FALSE;
    const ConsoleStop& stop = ConsoleStopEvents();
    SetEvent(stop.request);
    WaitForSingleObject(stop.finished, INFINITE);
    return TRUE;
}

// Installed once and kept: the system holds its handler list locked while a handler runs, so
// removing it while one waits for the stop would never return. Out of a run it passes the
// event on, and the process ends as usual.
bool HandleConsoleEvents() {
    static const bool installed = SetConsoleCtrlHandler(ConsoleHandler, TRUE) != FALSE;
    return installed;
}

// Until the service has stopped: a request that comes while the start still runs waits for it.
std::uint32_t TakeStopRequests(CServiceBase& service, HANDLE request, HANDLE started, std::thread& entry) {
    auto finishStart = [&entry] {
        if (entry.joinable()) entry.join();
    };
    for (;;) {
        const HANDLE waits[] = {request, started};
        const DWORD count = entry.joinable() ? 2 : 1;
        const DWORD woken = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        if (woken == WAIT_FAILED) return GetLastError();
        finishStart();
        if (IsStopped(service)) return 0;
        if (woken == WAIT_OBJECT_0) {
            service.Stop();
            if (IsStopped(service)) return 0;
        }
    }
}

}  // namespace

std::uint32_t RunServiceInForeground(CServiceBase& service) {
    const ConsoleStop& stop = ConsoleStopEvents();
    const EventHandle started(true);
    if (stop.request == nullptr || stop.finished == nullptr || started.get() == nullptr) return GetLastError();
    ResetEvent(stop.finished);
    ResetEvent(stop.request);  // left by a handler of an earlier run
    if (!HandleConsoleEvents()) return GetLastError();
    runningInConsole.store(true);
    std::uint32_t result = 0;
    std::thread entry;
    try {
        entry = std::thread([&service, &started] {
            char* arguments[] = {const_cast<char*>(service.Name()), nullptr};
            service.Start(1, arguments);
            SetEvent(started.get());
        });
        result = TakeStopRequests(service, stop.request, started.get(), entry);
    } catch (const std::system_error& error) {
        result = static_cast<std::uint32_t>(error.code().value());
    }
    if (entry.joinable()) entry.join();
    runningInConsole.store(false);
    // A handler still waiting returns now; the process then ends as its event asked.
    SetEvent(stop.finished);
    return result;
}
