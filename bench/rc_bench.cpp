// HELLO round trips against the remote-control server, side by side with the plainest
// server of the same framing: one blocking thread per connection, nothing else.
// The service's server runs twice: with its log open at level 1, as it ships, and with the
// log closed. The log goes to a fresh directory under TMPDIR (or /tmp). A second floor, the
// plain server that also writes the bytes of the four lines the service logs per request, one
// write each where the service makes them, shows what the log costs beyond its write calls.
// Each iteration: every client sends kRequestsPerClient HELLOs, one at a time, on its own
// connection. Counters: requests per second, p50 and p99 round-trip latency in microseconds, and
// cpu_us, the CPU time of the whole process (clients and server) per request, which the other
// work on the machine disturbs far less than the rates.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/program.h"
#include "config/host_config.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "remote/rc_protocol.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"

namespace {

constexpr int kRequestsPerClient = 200;
const std::string kHelloText = "OK SERVER Termbridge RC+ ver v1.21 RUNNING";

std::uint16_t BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

bool ReadExactly(int fd, std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::recv(fd, out, count, 0);
        if (n <= 0) return false;
        out += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

void SetNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The lines the service logs at level 1 for one HELLO, with their time stamps, as they are in the
// file: "Receiving\n" (before each receive), then the length received and the processing line.
const std::string kReceivingLine = "13.12 01:10:00 Receiving\r\n \r\n";
const std::string kReceivedLine = "13.12 01:10:00 Socket 12 - Received Len: 5 \r\n";
const std::string kProcessingLine = "13.12 01:10:00 PROCESSING REQUEST FROM RC LIBRARY AT SOCKET 12 \r\n";
const std::string kHelloLine = "13.12 01:10:00 HELLO MESSAGE RECEIVED\r\n \r\n";

void WriteLine(int fd, const std::string& line) {
    if (fd >= 0 && ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
}

// The reference: accept, then per connection read the length, the rest, answer HELLO. With a
// log descriptor it also writes the service's lines, each with one write.
class PlainServer {
public:
    explicit PlainServer(int log = -1) : log_(log) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        port_ = BoundPort(listener_);
        std::thread([this] { Accept(); }).detach();
    }
    std::uint16_t port() const { return port_; }

private:
    void Accept() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            SetNoDelay(client);
            std::thread([this, client] { Serve(client); }).detach();
        }
    }
    void Serve(int fd) const {
        std::vector<std::uint8_t> request(kRcBufferSize);
        std::vector<std::uint8_t> reply(kRcHeaderSize + kHelloText.size());
        WriteRcLength(reply.data(), static_cast<std::uint32_t>(kHelloText.size() + 1));
        reply[kRcLengthFieldSize] = MESSAGE_HELLO;
        std::memcpy(reply.data() + kRcHeaderSize, kHelloText.data(), kHelloText.size());
        for (;;) {
            WriteLine(log_, kReceivingLine);
            if (!ReadExactly(fd, request.data(), kRcLengthFieldSize)) break;
            const std::uint32_t length = ReadRcLength(request.data());
            if (length == 0 || length + kRcLengthFieldSize > request.size() ||
                !ReadExactly(fd, request.data() + kRcLengthFieldSize, length)) {
                break;
            }
            WriteLine(log_, kReceivedLine);
            WriteLine(log_, kProcessingLine);
            WriteLine(log_, kHelloLine);
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) break;
        }
        ::close(fd);
    }
    int log_;
    int listener_;
    std::uint16_t port_;
};

std::uint16_t TermbridgeServerPort() {
    static const std::uint16_t port = [] {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        const std::uint16_t free = BoundPort(probe);
        ::close(probe);
        setenv("TERMBRIDGE_RC_PORT", std::to_string(free).c_str(), 1);
        if (InitRcServer(Remote()) != 0) std::abort();
        StartRcServer(Remote());
        return free;
    }();
    return port;
}

std::uint16_t PlainServerPort() {
    static PlainServer server;
    return server.port();
}

std::string logDirectory;

// A fresh directory under TMPDIR, also the service's data directory (its log goes there).
void MakeLogDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "termbridge-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    logDirectory = pattern;
}

int plainLog = -1;

std::uint16_t PlainWritesServerPort() {
    static PlainServer server(plainLog);
    return server.port();
}

void OpenPlainLog(const benchmark::State&) {
    MakeLogDirectory();
    // The server keeps the descriptor for the run; each repetition writes into a fresh file.
    const int fd = ::open((logDirectory + "/plain.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) std::abort();
    if (plainLog < 0) {
        plainLog = fd;
    } else {
        ::dup2(fd, plainLog);
        ::close(fd);
    }
}

void RemovePlainLog(const benchmark::State&) {
    ::ftruncate(plainLog, 0);
    std::filesystem::remove_all(logDirectory);
}

// Each client from a loopback address of its own, as each cash register has its own: the
// server admits only a few connections per address.
int Connect(std::uint16_t port, int client) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<std::uint32_t>(client));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) std::abort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    SetNoDelay(fd);
    return fd;
}

// Client threads that wait for a round, run it and report back; they live for one benchmark.
class ClientPool {
public:
    ClientPool(std::uint16_t port, int clients) {
        for (int i = 0; i < clients; ++i) {
            const int fd = Connect(port, i);
            threads_.emplace_back([this, fd] { Run(fd); });
        }
    }
    ~ClientPool() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    void Round() {
        std::unique_lock<std::mutex> guard(lock_);
        ++round_;
        finished_ = 0;
        wake_.notify_all();
        done_.wait(guard, [this] { return finished_ == static_cast<int>(threads_.size()); });
    }
    // Round-trip times in microseconds, all rounds, all clients.
    std::vector<double> Latencies() {
        std::lock_guard<std::mutex> guard(lock_);
        return latencies_;
    }
    bool failed() const { return failed_.load(); }

private:
    void Run(int fd) {
        static const std::uint8_t kHello[] = {0, 0, 0, 1, MESSAGE_HELLO};
        std::vector<std::uint8_t> reply(kRcBufferSize);
        std::vector<double> mine;
        mine.reserve(kRequestsPerClient);
        int seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock_);
                wake_.wait(guard, [&] { return stop_ || round_ != seen; });
                if (stop_) break;
                seen = round_;
            }
            mine.clear();
            for (int i = 0; i < kRequestsPerClient; ++i) {
                const auto start = std::chrono::steady_clock::now();
                if (::send(fd, kHello, sizeof kHello, MSG_NOSIGNAL) != sizeof kHello ||
                    !ReadExactly(fd, reply.data(), kRcLengthFieldSize) ||
                    !ReadExactly(fd, reply.data() + kRcLengthFieldSize, ReadRcLength(reply.data()))) {
                    failed_.store(true);
                    break;
                }
                mine.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            }
            std::lock_guard<std::mutex> guard(lock_);
            latencies_.insert(latencies_.end(), mine.begin(), mine.end());
            ++finished_;
            done_.notify_all();
        }
        ::close(fd);
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    std::vector<double> latencies_;
    std::atomic<bool> failed_{false};
    int round_ = 0;
    int finished_ = 0;
    bool stop_ = false;
};

double Percentile(std::vector<double>& values, double fraction) {
    if (values.empty()) return 0;
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
    return values[index];
}

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void RunHello(benchmark::State& state, std::uint16_t port) {
    const int clients = static_cast<int>(state.range(0));
    ClientPool pool(port, clients);
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) pool.Round();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    if (pool.failed()) state.SkipWithError("a round trip failed");
    std::vector<double> latencies = pool.Latencies();
    state.SetItemsProcessed(state.iterations() * clients * kRequestsPerClient);
    state.counters["p50_us"] = Percentile(latencies, 0.50);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
    state.counters["cpu_us"] = cpu * 1e6 / static_cast<double>(state.iterations() * clients * kRequestsPerClient);
}

void BM_HelloPlain(benchmark::State& state) { RunHello(state, PlainServerPort()); }

void BM_HelloPlainWrites(benchmark::State& state) { RunHello(state, PlainWritesServerPort()); }

void BM_HelloTermbridge(benchmark::State& state) { RunHello(state, TermbridgeServerPort()); }

// The service at its default level; with the log closed the level does not matter.
void UseServiceAtLevel1(const benchmark::State&) {
    SetProgramKind(ProgramKind::Service);
    HostConfig config{};
    config.loggingLevel = 1;
    SetHostConfig(config);
}

void OpenLogAtLevel1(const benchmark::State& state) {
    UseServiceAtLevel1(state);
    MakeLogDirectory();
    const std::string registry = logDirectory + "/registry";
    std::ofstream(registry) << "USERDIR=" << logDirectory << "\n";
    setenv("TERMBRIDGE_REGISTRY", registry.c_str(), 1);
    if (OpenLog() != 0) std::abort();
}

void CloseLogAndRemoveIt(const benchmark::State&) {
    CloseLog();
    std::filesystem::remove_all(logDirectory);
}

// The four servers side by side at each number of clients.
const bool registered = [] {
    auto add = [](const char* name, void (*run)(benchmark::State&), int clients) {
        return benchmark::RegisterBenchmark(name, run)
            ->Arg(clients)
            ->ArgName("clients")
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    };
    for (int clients : {1, 8, 32}) {
        add("BM_HelloPlain", BM_HelloPlain, clients);
        add("BM_HelloPlainWrites", BM_HelloPlainWrites, clients)->Setup(OpenPlainLog)->Teardown(RemovePlainLog);
        add("BM_HelloLogClosed", BM_HelloTermbridge, clients)->Setup(UseServiceAtLevel1);
        add("BM_HelloLogLevel1", BM_HelloTermbridge, clients)->Setup(OpenLogAtLevel1)->Teardown(CloseLogAndRemoveIt);
    }
    return true;
}();

}  // namespace
