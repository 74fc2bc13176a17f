// START COMM THREAD asked for again and again while the link is down, with a network printer
// that never answers a connect: threads stay bounded, and a stop does not wait for a queue.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <vector>

#include "config/config_file.h"
#include "config/host_config.h"
#include "host/host_parts.h"
#include "output/printer_test.h"
#include "rc_server_fixture.h"

using namespace std::chrono_literals;

namespace {

int ThreadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A loopback port whose accept queue is full: a connect to it waits until its own time-out.
class SilentPrinter {
public:
    SilentPrinter() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 0);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Fill the queue until a connect no longer completes.
        for (int i = 0; i < 8; ++i) {
            const int client = socket(AF_INET, SOCK_STREAM, 0);
            fcntl(client, F_SETFL, O_NONBLOCK);
            connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(client);
            pollfd entry{client, POLLOUT, 0};
            if (poll(&entry, 1, 300) == 0) break;
        }
    }
    ~SilentPrinter() {
        for (int client : fillers_) close(client);
        close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace

class RcPrinterTestBounds : public RcServerTest {};

TEST_F(RcPrinterTestBounds, StartRequestsRunOneTestAtATimeAndAStopWaitsNotLong) {
    SilentPrinter printer;
    HostConfig config{};
    config.loggingLevel = 1;
    config.printerType = 3;
    std::strcpy(config.printerIp, "127.0.0.1");
    config.printerPort = printer.port();
    SetHostConfig(config);
    ASSERT_EQ(WriteConfiguration(), 0);

    auto till = Connect();
    const int before = ThreadCount();
    for (int i = 0; i < 50; ++i) {
        const Bytes reply = till->Ask(MESSAGE_START_COMM_THREAD);
        ASSERT_EQ(reply.size(), 1u) << i;
    }
    // One test thread, beside the link's own threads: not one for each request.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() - before <= 3; }, 5s)) << ThreadCount() - before;
    EXPECT_LE(PrinterTestsRunning(Output()), 1);

    const auto stopped = std::async(std::launch::async, [] { WaitForPrinterTests(Output()); });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready) << "the stop waits for the queued tests";
}
