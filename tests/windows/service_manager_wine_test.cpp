// TermbridgeService.exe against the system's own service manager (Wine's under CI): installed,
// started, watched, stopped and removed from outside, as an administrator would.

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "sc_handle_win32.h"
#include "support/test_env.h"
#include "support/test_platform.h"

using namespace std::chrono_literals;

namespace {

// Name the service manager knows the program by; SetUp skips the test when a service of this name
// already exists, and TearDown deletes it afterwards.
constexpr wchar_t kName[] = L"TermbridgeService";
// Key under HKEY_LOCAL_MACHINE where MachineSettings writes USERDIR and RC_PORT for the service to
// read at start.
constexpr char kSettingsKey[] = "SOFTWARE\\Corvanta";
// Printed by the program before it tries the dispatcher; the first test expects this text followed
// by the dispatcher's error line.
const std::string kUsage =
    "Parameters:\n"
    " -install  to install the service.\n"
    " -remove   to remove the service.\n"
    " -foreground  to run the service in this console, without the service control manager.\n";

// CMake names the program with the build machine's path; under Wine "/" is drive Z:.
std::string ServiceProgram() {
    std::string path = TB_SERVICE_BINARY;
    // Example: "/build/bin/TermbridgeService.exe" becomes "Z:\build\bin\TermbridgeService.exe"; a
    // path that already starts with a drive only has its slashes turned around.
    if (!path.empty() && path.front() == '/') path = "Z:" + path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// Owns one Win32 handle and closes it on destruction unless it is null or INVALID_HANDLE_VALUE; it
// cannot be copied, so each handle is closed once. Anyone who closes through out() must also reset
// the value to nullptr, as RunService does.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE* out() { return &handle_; }

private:
    HANDLE handle_;
};

struct ProgramRun {
    std::string output;
    // Left at this value when the process cannot be created or does not end within the 60 s wait.
    DWORD exitCode = 0xffffffff;
};

// The program with one argument, its standard output read to the end; `started` sees the
// process while it runs, `flags` are CreateProcess's.
ProgramRun RunService(const std::string& argument, const std::function<void(const PROCESS_INFORMATION&)>& started = nullptr,
                      DWORD flags = 0) {
    ProgramRun run;
    // The pipe handles are created inheritable so the child can receive the write end as its
    // standard output and error.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle readEnd;
    Handle writeEnd;
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0)) return run;
    // The parent keeps the read end to itself; only the write end goes to the child.
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // Quoting keeps a path with spaces as one argument; an empty argument adds nothing, so
    // "-install" gives the quoted path, a space and -install.
    std::string command = "\"" + ServiceProgram() + "\"" + (argument.empty() ? "" : " " + argument);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                        &process)) {
        return run;
    }
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    // The parent's copy of the write end must be closed here, or ReadFile below would never see
    // the pipe end after the child exits. Setting it to nullptr stops Handle from closing it a
    // second time.
    CloseHandle(*writeEnd.out());
    *writeEnd.out() = nullptr;
    // Runs before any output is read, while the child is still running; the child's output waits
    // in the pipe until the callback returns.
    if (started) started(process);
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(readEnd.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
    // Waits 60 s at most; on a time-out the exit code keeps its initial value.
    if (WaitForSingleObject(processHandle.get(), 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(processHandle.get(), &run.exitCode);
    }
    // Standard output is in text mode: every line ends in CR LF.
    run.output = std::regex_replace(run.output, std::regex("\r\n"), "\n");
    return run;
}

// A string value of the machine settings key, and whether it was there.
struct SavedValue {
    std::string name;
    // Stays false when the value was missing or was not REG_SZ; the destructor then deletes the
    // value instead of restoring it.
    bool present = false;
    std::string value;
};

// The service reads the real HKEY_LOCAL_MACHINE of the prefix: the values it is given are put
// back as they were.
class MachineSettings {
public:
    // Opens or creates the key with full access; if that fails, key_ stays null and ok() reports
    // false. The values are saved and overwritten in order, USERDIR first, then RC_PORT.
    MachineSettings(const std::string& dataDirectory, std::uint16_t port) {
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        Set("USERDIR", dataDirectory);
        Set("RC_PORT", std::to_string(port));
    }
    // Puts back every value Set touched, in the order they were set: an old string is written
    // again and a missing value is deleted.
    ~MachineSettings() {
        for (const SavedValue& saved : saved_) {
            if (saved.present) {
                RegSetValueExA(key_, saved.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(saved.value.c_str()),
                               static_cast<DWORD>(saved.value.size() + 1));
            } else {
                RegDeleteValueA(key_, saved.name.c_str());
            }
        }
        if (key_ != nullptr) RegCloseKey(key_);
    }
    MachineSettings(const MachineSettings&) = delete;
    MachineSettings& operator=(const MachineSettings&) = delete;

    // True only if the key was opened and every Set wrote its value.
    bool ok() const { return key_ != nullptr && ok_; }

private:
    // Records the current value before overwriting it, so the destructor can restore it. A value
    // of another type, or one too long for the buffer, is recorded as absent.
    void Set(const std::string& name, const std::string& value) {
        SavedValue saved{name};
        char buffer[1024] = {};
        // One byte less than the buffer, so the last byte, zeroed above, still ends the string
        // when the stored data has no terminator of its own.
        DWORD size = sizeof buffer - 1;
        DWORD type = 0;
        if (RegQueryValueExA(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            saved.present = true;
            saved.value = buffer;
        }
        saved_.push_back(saved);
        // Once a write has failed, ok_ stays false and later calls record the old value but skip
        // the write; the length includes the terminating NUL.
        ok_ = ok_ && RegSetValueExA(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
    }

    HKEY key_ = nullptr;
    bool ok_ = true;
    std::vector<SavedValue> saved_;
};

// A loopback port nobody listens on now.
std::uint16_t FreePort() {
    // Binding to port 0 lets the system pick a free loopback port, which getsockname reads back.
    // The socket is closed afterwards, so the port is free only at that moment. Returns 0 on
    // failure, which SetUp asserts against.
    const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    std::uint16_t port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    closesocket(probe);
    return port;
}

// True when a connection to the loopback port succeeds, meaning something is listening there.
bool Accepts(std::uint16_t port) {
    const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    closesocket(client);
    return connected;
}

// SO_EXCLUSIVEADDRUSE makes bind fail while any socket still holds the port; the zeroed address
// binds every interface. The tests use it to see that the service has let the port go.
bool CanBind(std::uint16_t port) {
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL exclusive = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const bool bound = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    closesocket(listener);
    return bound;
}

// On a failed query the status stays zeroed, so dwCurrentState matches neither SERVICE_RUNNING nor
// SERVICE_STOPPED and the waits keep polling.
SERVICE_STATUS Query(SC_HANDLE service) {
    SERVICE_STATUS status{};
    QueryServiceStatus(service, &status);
    return status;
}

class ServiceManager : public ::testing::Test {
protected:
    // Winsock is started before FreePort needs it. The check on an existing service makes the test
    // skip instead of touching a service it did not install, and owner_ is set only after it, so
    // TearDown deletes only what this test created. The settings are written before any test
    // starts the program.
    void SetUp() override {
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa_), 0);
        ASSERT_NE(manager_.get(), nullptr) << GetLastError();
        const ScHandle existing(OpenServiceW(manager_.get(), kName, SERVICE_QUERY_STATUS));
        if (existing.get() != nullptr) GTEST_SKIP() << "TermbridgeService is installed in this prefix already";
        owner_ = true;
        port_ = FreePort();
        ASSERT_NE(port_, 0);
        settings_ = std::make_unique<MachineSettings>(directory_, port_);
        ASSERT_TRUE(settings_->ok());
    }

    // A service left behind would start with every new wineserver of the prefix.
    void TearDown() override {
        if (owner_) {
            const ScHandle service(OpenServiceW(manager_.get(), kName, SERVICE_ALL_ACCESS));
            if (service.get() != nullptr) {
                SERVICE_STATUS status{};
                // Waits only when the stop was accepted; a service that is already stopped fails
                // the control and goes straight to deletion.
                if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
                    WaitFor([&] { return Query(service.get()).dwCurrentState == SERVICE_STOPPED; }, 30s);
                }
                DeleteService(service.get());
            }
        }
        // Registry values are restored only after the service has been stopped and deleted, then
        // the directory with its log and configuration is removed.
        settings_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        WSACleanup();
    }

    // The caller owns the returned handle; the tests wrap it in ScHandle.
    SC_HANDLE OpenTheService() const { return OpenServiceW(manager_.get(), kName, SERVICE_ALL_ACCESS); }

    // After RUNNING is reached, the final report must show check point 0, exactly the stop and
    // shutdown controls accepted, and exit code 0.
    void StartAndWaitUntilRunning(SC_HANDLE service) {
        ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(WaitFor([&] { return Query(service).dwCurrentState == SERVICE_RUNNING; }, 60s))
            << "state " << Query(service).dwCurrentState;
        const SERVICE_STATUS status = Query(service);
        EXPECT_EQ(status.dwCheckPoint, 0u);
        EXPECT_EQ(status.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
        EXPECT_EQ(status.dwWin32ExitCode, 0u);
    }

    // The log lies in directory_, the directory the service is given as USERDIR.
    std::string Log() const { return ReadWholeFile(directory_ + "\\termbridge_service_log.txt"); }

    WSADATA wsa_{};
    // Opened when the fixture is constructed, before SetUp, which asserts that it is not null.
    ScHandle manager_{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
    bool owner_ = false;
    // Each test gets a new directory, handed to the service as USERDIR.
    std::string directory_ = MakePrivateTempDirectory();
    std::uint16_t port_ = 0;
    std::unique_ptr<MachineSettings> settings_;
};

// Run outside the service manager, the program prints its usage and the dispatcher's error, yet
// still exits with 0.
TEST_F(ServiceManager, OutsideTheManagerTheDispatcherFailsAndTheProcessStillEndsWithZero) {
    const ProgramRun run = RunService("");
    EXPECT_EQ(run.output, kUsage + "Service failed to run w/err 0x00000427\n");
    EXPECT_EQ(run.exitCode, 0u);
}

TEST_F(ServiceManager, InstalledServiceStartsRunsStopsAndIsRemoved) {
    const ProgramRun install = RunService("-install");
    EXPECT_EQ(install.output, "TermbridgeService is installed.\nService will be started on next reboot\n");
    EXPECT_EQ(install.exitCode, 0u);
    // Closed before the removal below: an open handle keeps a deleted service listed.
    auto service = std::make_unique<ScHandle>(OpenTheService());
    ASSERT_NE(service->get(), nullptr) << GetLastError();

    // The 8192-byte buffer must hold the whole configuration; needed matters only if the call
    // fails.
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(service->get(), config, static_cast<DWORD>(buffer.size()), &needed));
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_STREQ(config->lpDisplayName, L"Termbridge Service");

    StartAndWaitUntilRunning(service->get());
    // Started without a configuration file: the defaults are written, the log is open.
    EXPECT_TRUE(WaitFor([&] { return Log().find("Timer thread started") != std::string::npos; }));
    const std::string configuration = ReadWholeFile(directory_ + "\\termbridge_service.ini");
    EXPECT_NE(configuration.find("LOGGING_LEVEL = \"1\""), std::string::npos) << configuration;
    // The remote control listens on the RC_PORT written by MachineSettings.
    EXPECT_TRUE(WaitFor([&] { return Accepts(port_); })) << "remote control not listening on " << port_;

    // The stop runs in the handler. Wine's manager answers no query while a control runs, so
    // the stop-pending report and its check point cannot be watched from here.
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service->get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    ASSERT_TRUE(WaitFor([&] { return Query(service->get()).dwCurrentState == SERVICE_STOPPED; }, 30s));
    const SERVICE_STATUS last = Query(service->get());
    EXPECT_EQ(last.dwCheckPoint, 0u);
    EXPECT_EQ(last.dwWin32ExitCode, 0u);
    EXPECT_NE(Log().find("Closing the Timer Thread"), std::string::npos);
    // Polled, because the port can stay held for a while after STOPPED is reported.
    EXPECT_TRUE(WaitFor([&] { return CanBind(port_); })) << "port " << port_ << " still held";

    // Installed and not running: no stop, no "Stopping" line.
    service.reset();
    const ProgramRun remove = RunService("-remove");
    EXPECT_EQ(remove.output, "TermbridgeService is removed.\n");
    // The second removal finds no service, so the error comes from OpenService.
    const ProgramRun again = RunService("-remove");
    EXPECT_EQ(again.output, "OpenService failed w/err 0x00000424\n");
}

// A second install while the service runs makes the program stop, remove and reinstall it. The
// upper-case "/INSTALL" is the same command as "-install". "\\.\\.*" matches one or more progress
// dots, since their number varies.
TEST_F(ServiceManager, InstallWhileRunningStopsRemovesAndInstallsAgain) {
    ASSERT_EQ(RunService("-install").output, "TermbridgeService is installed.\nService will be started on next reboot\n");
    {
        const ScHandle service(OpenTheService());
        ASSERT_NE(service.get(), nullptr);
        StartAndWaitUntilRunning(service.get());
    }
    const ProgramRun install = RunService("/INSTALL");
    EXPECT_TRUE(std::regex_match(install.output,
                                 std::regex("CreateService failed w/err 0x00000431\n"
                                            "Stopping TermbridgeService\\.\\.*\n"
                                            "TermbridgeService is stopped\\.\n"
                                            "TermbridgeService is removed\\.\n"
                                            "TermbridgeService is installed\\.\n"
                                            "Service will be started on next reboot\n")))
        << install.output;
    EXPECT_EQ(install.exitCode, 0u);
    const ScHandle service(OpenTheService());
    ASSERT_NE(service.get(), nullptr);
    // The reinstalled service is left stopped; installing does not start it.
    EXPECT_EQ(Query(service.get()).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(RunService("-remove").output, "TermbridgeService is removed.\n");
}

// Ctrl+Break (as Ctrl+C, close, logoff and shutdown) runs the stop sequence and ends the run.
// Only on Windows itself: Wine sends no console control events.
TEST_F(ServiceManager, ForegroundRunStopsOnCtrlBreak) {
    // Set inside the callback while RunService runs, then checked once it returns.
    bool running = false;
    BOOL sent = FALSE;
    DWORD sendError = 0;
    const ProgramRun run = RunService(
        "-foreground",
        [&](const PROCESS_INFORMATION& process) {
            // Both the log line and a listening port must show that the run is up before the event
            // is sent.
            running = WaitFor([&] { return Log().find("Timer thread started") != std::string::npos && Accepts(port_); },
                              30s);
            // The event reaches only the processes of one's own console: the child's is borrowed.
            FreeConsole();
            if (AttachConsole(process.dwProcessId)) {
                // With a null handler and TRUE, this process ignores Ctrl+C while it is attached
                // to the child's console.
                SetConsoleCtrlHandler(nullptr, TRUE);
                sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
            }
            if (!sent) {
                sendError = GetLastError();
                // Without a sent event the child is killed, so RunService's read loop and wait end
                // and the test can skip.
                TerminateProcess(process.hProcess, 1);
            }
        },
        CREATE_NEW_CONSOLE);
    ASSERT_TRUE(running);
    // Wine 8 refuses to send console events (error 995) in a prefix without a display.
    if (!sent) GTEST_SKIP() << "no console control event could be sent, error " << sendError;
    EXPECT_EQ(run.exitCode, 0u);
    // A foreground run that stops on the event prints nothing.
    EXPECT_EQ(run.output, "");
    const std::string log = Log();
    EXPECT_NE(log.find("Closing the Timer Thread"), std::string::npos) << log;
    EXPECT_NE(log.find("StopMonitoring"), std::string::npos);
    // Checked without waiting, because RunService returns only after the process has ended.
    EXPECT_TRUE(CanBind(port_));
}

}  // namespace
