/*
 * Installs and removes the service through the Windows service control manager, for the shared
 * install loop. InstallAttempt finds this program's own path, opens the manager with create
 * rights, and registers an auto-starting own-process service that runs that path, printing the
 * error code of any step that fails. RemoveService opens the service and asks it to stop. When the
 * stop request is accepted, it polls the status once a second while the service is stop-pending,
 * then deletes the service.
 */
#include <windows.h>

#include <cstdio>
#include <string>

#include "service_install.h"
#include "sc_handle_win32.h"
#include "service_names.h"
#include "wide_text_win32.h"

// An attempt ending with this code makes InstallService remove the existing service before its
// second attempt.
const std::uint32_t kServiceExistsError = ERROR_SERVICE_EXISTS;
// Nothing refuses here: every failed attempt is followed by the second.
const std::uint32_t kInstallRefusedError = ERROR_SUCCESS;
const char kServiceManagerName[] = "the service control manager";

namespace {

using Code = std::uint32_t;

void PrintError(const char* format, Code code) { std::printf(format, static_cast<unsigned long>(code)); }

Code OwnExecutable(std::wstring& path) {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (length == 0) return GetLastError();
    // A length equal to the buffer size means the path was cut to fit, so a full-length result is
    // treated as a failure rather than used truncated.
    if (length == MAX_PATH) return ERROR_INSUFFICIENT_BUFFER;  // cut off
    path.assign(buffer, length);
    return 0;
}

// The manager runs the first part of an unquoted path that names a program: a path with a
// space is quoted, so that no "C:\Program.exe" can stand in for the service.
std::wstring CommandLine(const std::wstring& path) {
    return path.find(L' ') == std::wstring::npos ? path : L'"' + path + L'"';
}

Code CreateTheService(SC_HANDLE manager, const std::wstring& executable) {
    const std::wstring name = WideText(kServiceName);
    const std::wstring displayName = WideText(kServiceDisplayName);
    const std::wstring command = CommandLine(executable);
    // There is no load-order group or tag, and the dependency list is empty (an empty
    // double-null-terminated list). A null account runs the service as LocalSystem.
    const ScHandle service(CreateServiceW(manager, name.c_str(), displayName.c_str(), SERVICE_ALL_ACCESS,
                                          SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                                          SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr,
                                          nullptr, L"\0", nullptr, nullptr));
    return service.get() != nullptr ? 0 : GetLastError();
}

// Asks the service to stop and waits as long as it reports that it is stopping.
void WaitUntilStopped(SC_HANDLE service, SERVICE_STATUS& status) {
    std::printf("Stopping %s.", kServiceName);
    std::fflush(stdout);
    Sleep(1000);
    // A failed query ends the loop with the last status that was read, so the message below
    // reports the state seen before the failure.
    while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOP_PENDING) {
        std::printf(".");
        std::fflush(stdout);
        Sleep(1000);
    }
    if (status.dwCurrentState == SERVICE_STOPPED) {
        std::printf("\n%s is stopped.\n", kServiceName);
    } else {
        std::printf("\n%s failed to stop.\n", kServiceName);
    }
}

}  // namespace

std::uint32_t InstallAttempt() {
    std::wstring executable;
    Code code = OwnExecutable(executable);
    if (code != 0) {
        PrintError("GetModuleFileName failed w/err 0x%08lx\n", code);
        return code;
    }
    // Connect and create-service rights are all the install asks of the manager.
    const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (manager.get() == nullptr) {
        code = GetLastError();
        PrintError("OpenSCManager failed w/err 0x%08lx\n", code);
        return code;
    }
    code = CreateTheService(manager.get(), executable);
    if (code != 0) {
        PrintError("CreateService failed w/err 0x%08lx\n", code);
        return code;
    }
    std::printf("%s is installed.\n", kServiceName);
    return 0;
}

void RemoveService() {
    const ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.get() == nullptr) {
        PrintError("OpenSCManager failed w/err 0x%08lx\n", GetLastError());
        return;
    }
    const std::wstring name = WideText(kServiceName);
    const ScHandle service(OpenServiceW(manager.get(), name.c_str(), DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (service.get() == nullptr) {
        PrintError("OpenService failed w/err 0x%08lx\n", GetLastError());
        return;
    }
    SERVICE_STATUS status{};
    // ControlService fails when the service does not accept the stop, for example when it is
    // already stopped; the service is then deleted without waiting.
    if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) WaitUntilStopped(service.get(), status);
    if (!DeleteService(service.get())) {
        PrintError("DeleteService failed w/err 0x%08lx\n", GetLastError());
    } else {
        std::printf("%s is removed.\n", kServiceName);
    }
}
