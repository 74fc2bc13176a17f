// A whole simulated sale through the host, beside its protocol floor: the pinpad simulator's
// session (announce, poll, amount, relay to a loopback payment host, result, ticket, SMS,
// goodbye) against the real serial thread on a pty, with the log at level 1 as the service
// ships. The floor is the sum of the pauses the link protocol makes the host take on that path:
// 150 ms before acknowledging each request, and 10 ms after each reply frame, which the next
// request waits out. The ticket goes to an in-memory print device, the SMS to a loopback
// stand-in for the gateway. Each repetition times one session; read the median of "ratio".

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/program.h"
#include "config/config_file.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "link/link_state.h"
#include "link/serial_thread.h"
#include "link/stop_request.h"
#include "output/output_state.h"
#include "output/recording_print_device.h"
#include "pinpad_sim/pinpad_link.h"
#include "pinpad_sim/pinpad_session.h"
#include "loopback_server.h"
#include "requests/transaction.h"

namespace {

constexpr auto kAckPause = std::chrono::milliseconds(150);
constexpr auto kReplyPause = std::chrono::milliseconds(10);

// Answers the first bytes of every connection it accepts with a fixed text, then holds the
// connection until the peer closes it: the payment host, and with an HTTP answer the gateway.
class LoopbackResponder {
public:
    explicit LoopbackResponder(std::string answer)
        : port_(ServeOnLoopback([answer = std::move(answer)](int connection) {
              char buffer[4096];
              if (read(connection, buffer, sizeof buffer) > 0 &&
                  write(connection, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())) {
                  while (read(connection, buffer, sizeof buffer) > 0) {
                  }
              }
          })) {}
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
};

// The serial thread serving the simulator's pty, one per repetition: the host's state must be
// gone before the host is, at the end of main.
class Bench {
public:
    Bench()
        : paymentHost_("APPROVED 00\r\n"),
          gateway_("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK") {
        std::string dir = (std::filesystem::temp_directory_path() / "termbridge-bench-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = dir;
        std::ofstream(dir + "/registry") << "USERDIR=" << dir << "\n";
        std::filesystem::create_directories(dir + "/ports");
        setenv("TERMBRIDGE_REGISTRY", (dir + "/registry").c_str(), 1);
        setenv("TERMBRIDGE_PORTS_DIR", (dir + "/ports").c_str(), 1);
        setenv("TERMBRIDGE_SMS_GATEWAY", ("127.0.0.1:" + std::to_string(gateway_.port())).c_str(), 1);
        SetProgramKind(ProgramKind::Service);
        HostConfig config{};
        config.loggingLevel = 1;
        config.comPort = 1;
        config.printerType = static_cast<std::int32_t>(PrinterKind::WindowsDefault);
        std::strcpy(config.gsmUserName, "user");
        std::strcpy(config.gsmPassword, "secret");
        SetHostConfig(config);
        WriteConfiguration();
        OpenLog();
        Output().makePrintDevice = [] { return std::make_unique<RecordingPrintDevice>(); };

        std::string error;
        port_ = PinpadPort::CreatePty(dir + "/ports/COM1", error);
        if (!port_) throw std::runtime_error(error);
        link_ = std::make_unique<PinpadLink>(*port_);
        SetStopRequest(Link(), 0);
        thread_ = std::thread([] { SerialThread(Link()); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Link().SerialPortInitialized.load() != 1) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the pinpad port did not open");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        options_.paymentPort = paymentHost_.port();
        options_.transactionWait = std::chrono::seconds(5);
    }

    ~Bench() {
        SetStopRequest(Link(), 1);
        thread_.join();
        CloseLog();
        std::filesystem::remove_all(dir_);
    }

    // One session of one sale; throws when it did not end approved.
    const LinkCounters& Sell() {
        if (Requests().SetPendingTransaction(0x8810, 1250, "0611223344", "BENCH-1", false) != 0) {
            throw std::runtime_error("no transaction stored");
        }
        const LinkCounters before = link_->Counters();
        const SessionResult result = RunPinpadSession(*link_, options_, nullptr);
        if (result.exitCode != kExitDone || result.sales.size() != 1 || !result.sales[0].approved) {
            throw std::runtime_error("sale failed: " + result.error);
        }
        last_ = link_->Counters();
        last_.requests -= before.requests;
        last_.transmissions -= before.transmissions;
        return last_;
    }

private:
    std::string dir_;
    LoopbackResponder paymentHost_;
    LoopbackResponder gateway_;
    std::unique_ptr<PinpadPort> port_;
    std::unique_ptr<PinpadLink> link_;
    std::thread thread_;
    SessionOptions options_;
    LinkCounters last_;
};

// The requests of one session and how many of them the host answers with a reply frame.
struct SessionShape {
    int requests = 0;
    int replies = 0;
};

// The simulator's session: S R T N G, then A G C E F D U I M N G.
constexpr char kSessionRequests[] = "SRTNGAGCEFDUIMNG";

SessionShape ShapeOfSession() {
    SessionShape shape;
    for (const char* type = kSessionRequests; *type != '\0'; ++type) {
        ++shape.requests;
        if (RequestHasReply(static_cast<std::uint8_t>(*type))) ++shape.replies;
    }
    return shape;
}

std::chrono::milliseconds ProtocolFloor(const SessionShape& shape) {
    // The session ends on a request without reply, so every reply frame is followed by a request.
    return shape.requests * kAckPause + shape.replies * kReplyPause;
}

void BM_SimulatedSale(benchmark::State& state) {
    Bench bench;
    const SessionShape shape = ShapeOfSession();
    const auto floor = ProtocolFloor(shape);
    double ratio = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const LinkCounters& counters = bench.Sell();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (counters.requests != shape.requests || counters.transmissions != shape.requests) {
            state.SkipWithError("the session took another path than the floor counts");
            return;
        }
        state.SetIterationTime(elapsed.count());
        ratio = elapsed / floor;
    }
    state.counters["floor_ms"] = static_cast<double>(floor.count());
    state.counters["ratio"] = ratio;
}

}  // namespace

BENCHMARK(BM_SimulatedSale)->UseManualTime()->Iterations(1)->Repetitions(10)->Unit(benchmark::kMillisecond);
