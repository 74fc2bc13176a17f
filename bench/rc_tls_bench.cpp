// HELLO round trips against the remote-control server over TLS and over its plain port, from
// 1 and 10 connections (each its own client thread, through the cash register's client library),
// and a new connection for each request: plain, TLS with a full handshake, and TLS resuming the
// session of the connection before. The log is closed: the transport is measured, not the log.
// The certificates are made at the start with the openssl commands of docs/security.md (EC
// P-256 keys), in a fresh directory under TMPDIR (or /tmp). Counter: requests per second.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_main.h"
#include "common/program.h"
#include "config/host_config.h"
#include "ecr_client.h"
#include "host/host_parts.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"

namespace {

std::uint16_t FreePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
}

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::abort();
}

struct Server {
    std::string directory;
    std::uint16_t plainPort = 0;
    std::uint16_t tlsPort = 0;
};

// The certificates, the machine settings, and the service's server on both ports, once.
const Server& TheServer() {
    static const Server server = [] {
        Server made;
        const char* tmp = std::getenv("TMPDIR");
        made.directory = std::string(tmp != nullptr ? tmp : "/tmp") + "/termbridge-tls-bench-" + std::to_string(::getpid());
        std::filesystem::create_directories(made.directory);
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
        Run("cd " + made.directory + " && openssl req -x509 " + key +
            " -keyout ca.key -out ca.pem -days 30 -subj '/CN=Bench CA' 2>/dev/null"
            " && openssl req " + key + " -keyout host.key -out host.csr -subj /CN=localhost 2>/dev/null"
            " && printf 'subjectAltName=IP:127.0.0.1\\n' >host.ext"
            " && openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile host.ext"
            " -out host.pem 2>/dev/null && chmod 600 host.key"
            " && openssl req " + key + " -keyout till.key -out till.csr -subj /CN=till/OU=sell 2>/dev/null"
            " && openssl x509 -req -in till.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out till.pem"
            " 2>/dev/null");
        made.plainPort = FreePort();
        made.tlsPort = FreePort();
        const std::string registry = made.directory + "/registry";
        std::ofstream(registry) << "USERDIR=" << made.directory << "\nRC_TLS_CERT=" << made.directory
                                << "/host.pem\nRC_TLS_KEY=" << made.directory << "/host.key\nRC_TLS_CA="
                                << made.directory << "/ca.pem\nRC_TLS_PORT=" << made.tlsPort << "\n";
        setenv("TERMBRIDGE_REGISTRY", registry.c_str(), 1);
        setenv("TERMBRIDGE_RC_PORT", std::to_string(made.plainPort).c_str(), 1);
        SetProgramKind(ProgramKind::Service);
        SetHostConfig(HostConfig{});  // log closed
        if (InitRcServer(Remote()) != 0) std::abort();
        StartRcServer(Remote());
        BeforeTheHostGoes([directory = made.directory] {
            StopRcServer(Remote());
            std::filesystem::remove_all(directory);
        });
        return made;
    }();
    return server;
}

void UseTls(ecr::EcrClient& client) {
    const std::string& directory = TheServer().directory;
    if (client.UseTls(directory + "/ca.pem", directory + "/till.pem", directory + "/till.key") != ecr::EcrStatus::Ok) {
        std::abort();
    }
}

void Hello(benchmark::State& state, ecr::EcrClient& client) {
    std::string text;
    if (client.Hello(text) != ecr::EcrStatus::Ok) state.SkipWithError("HELLO failed");
}

// One connection per thread, HELLO after HELLO on it.
void BM_Hello(benchmark::State& state, bool tls) {
    ecr::EcrClient client;
    if (tls) UseTls(client);
    if (client.Connect("127.0.0.1", tls ? TheServer().tlsPort : TheServer().plainPort) != ecr::EcrStatus::Ok) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) Hello(state, client);
    state.counters["req/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A new connection for each HELLO; with resume the client offers the session of the one before.
void BM_ConnectHello(benchmark::State& state, bool tls, bool resume) {
    ecr::EcrClient client;
    const std::uint16_t port = tls ? TheServer().tlsPort : TheServer().plainPort;
    int resumed = 0;
    if (tls) UseTls(client);
    for (auto _ : state) {
        if (tls && !resume) UseTls(client);  // a fresh context: nothing to resume
        if (client.Connect("127.0.0.1", port) != ecr::EcrStatus::Ok) {
            state.SkipWithError("no connection");
            return;
        }
        Hello(state, client);
        resumed += client.TlsResumed() ? 1 : 0;
        client.Close();
    }
    state.counters["req/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["resumed"] = static_cast<double>(resumed) / static_cast<double>(state.iterations());
}

const bool registered = [] {
    for (const int connections : {1, 10}) {
        for (const bool tls : {false, true}) {
            benchmark::RegisterBenchmark(tls ? "BM_HelloTls" : "BM_HelloPlain",
                                         [tls](benchmark::State& state) { BM_Hello(state, tls); })
                ->Threads(connections)
                ->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark("BM_ConnectHelloPlain", [](benchmark::State& s) { BM_ConnectHello(s, false, false); })
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_ConnectHelloTlsFull", [](benchmark::State& s) { BM_ConnectHello(s, true, false); })
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_ConnectHelloTlsResumed", [](benchmark::State& s) { BM_ConnectHello(s, true, true); })
        ->UseRealTime();
    return true;
}();

}  // namespace
