/*
 * Sets up what every fuzz target shares, once per process: a fresh temporary data directory
 * holding a registry file and a ports directory, and environment variables that point the host at
 * them. The same variables send the FTDI library to a file that does not exist and the SMS gateway
 * to a loopback port that refuses connections. After that the host is built as a service and a
 * default configuration is written. The loopback helpers bind to a port the kernel picks.
 * PointConnectAtRefusingPort rewrites a connect payload to target the refusing port, and
 * FuzzFailure aborts so libFuzzer keeps the input.
 */
#include "fuzz_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "common/program.h"
#include "config/config_file.h"
#include "host/host.h"
#include "output/remote_host.h"

namespace {

// A function-local static, so the string exists on first use; it stays empty until InitFuzzHost
// assigns it.
std::string& DataDir() {
    static std::string dir;
    return dir;
}

// sin_port stays zero from the {} initialiser, so bind lets the kernel choose a free port; a
// failed socket or bind aborts the run.
int BoundLoopbackSocket() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        FuzzFailure("no loopback socket");
    }
    return socket;
}

// Reads back the port the kernel assigned at bind, converted to host order.
std::uint16_t PortOf(int socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

}  // namespace

void FuzzFailure(const char* what) {
    std::fprintf(stderr, "fuzz oracle failed: %s\n", what);
    std::abort();
}

const std::string& FuzzDataDir() { return DataDir(); }

std::uint16_t RefusingLoopbackPort() {
    // Bound on the first call and never closed, so every call returns the same port, reserved for
    // the whole run; with no listen, connects to it are refused.
    static const int socket = BoundLoopbackSocket();
    return PortOf(socket);
}

// Closing releases the port, so it is free only at the moment of return and may be taken later.
std::uint16_t UnusedLoopbackPort() {
    const int socket = BoundLoopbackSocket();
    const std::uint16_t port = PortOf(socket);
    ::close(socket);
    return port;
}

void PointConnectAtRefusingPort(std::vector<std::uint8_t>& payload) {
    // Shorter payloads are left untouched.
    if (payload.size() < sizeof(RemoteHostRequest)) return;
    RemoteHostRequest request;
    // Edits a copy of the payload's leading bytes, then copies it back, so only hostName and the
    // two port bytes change.
    std::memcpy(&request, payload.data(), sizeof request);
    std::memset(request.hostName, 0, sizeof request.hostName);
    std::strcpy(request.hostName, "127.0.0.1");
    const std::uint16_t port = RefusingLoopbackPort();
    // The port is stored high byte first: port 0x1F90 gives portHigh 0x1F and portLow 0x90.
    request.portHigh = static_cast<std::uint8_t>(port >> 8);
    request.portLow = static_cast<std::uint8_t>(port);
    std::memcpy(payload.data(), &request, sizeof request);
}

void InitFuzzHost() {
    // Later calls return at once, so every target can call this from its initialiser.
    static bool done = false;
    if (done) return;
    done = true;

    char pattern[] = "/tmp/tb-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) FuzzFailure("no data directory");
    DataDir() = pattern;
    const std::string registry = DataDir() + "/registry";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the variables below name it.
    std::ofstream(registry) << "USERDIR=" << DataDir() << "\n";
    const std::string ports = DataDir() + "/ports";
    ::mkdir(ports.c_str(), 0700);
    ::setenv("TERMBRIDGE_REGISTRY", registry.c_str(), 1);
    ::setenv("TERMBRIDGE_PORTS_DIR", ports.c_str(), 1);
    ::setenv("TERMBRIDGE_D2XX_LIBRARY", (DataDir() + "/no-d2xx.so").c_str(), 1);
    // Any SMS send then fails at connect instead of leaving the machine.
    const std::string gateway = "127.0.0.1:" + std::to_string(RefusingLoopbackPort());
    ::setenv("TERMBRIDGE_SMS_GATEWAY", gateway.c_str(), 1);

    SetProgramKind(ProgramKind::Service);
    // Lives for the whole run; its threads, if any, end with the process.
    static Host* host = new Host();
    (void)host;
    // Writes the defaults so the configuration file exists in the new data directory.
    SetDefaultConfiguration();
    WriteConfiguration();
}
