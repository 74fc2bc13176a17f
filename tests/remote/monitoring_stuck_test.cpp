// A serial thread that does not react to the stop request: it is ended by force after the
// sixth wait, and the next StartMonitoring serves the pinpad again.

#include <gtest/gtest.h>

#include <thread>

#include "config/log.h"
#include "devices/serial_port.h"
#include "host/host_parts.h"
#include "link/link_state.h"
#include "host/monitoring.h"
#include "requests/transaction.h"
#include "support/loopback_peers.h"
#include "support/loopback_tcp.h"
#include "support/simulated_pinpad.h"
#include "support/test_env.h"

namespace {

// A payment host that takes the connection and the message, and never answers.
class SilentPaymentHost {
public:
    SilentPaymentHost()
        : thread_([this] {
              ScopedSocket client = listener_.Accept(std::chrono::seconds(60));
              client_ = client.get();
              char byte;
              while (client.valid() && ReceiveOnce(client.get(), &byte, 1) > 0) received_.fetch_add(1);
              held_ = std::move(client);  // closed after the join, so its number is not reused meanwhile
          }) {}
    ~SilentPaymentHost() {
        listener_.Wake();
        const SocketHandle client = client_.load();
        if (client != kNoSocket) WakeSocket(client);
        thread_.join();
    }
    std::uint16_t port() const { return listener_.port(); }
    int received() const { return received_.load(); }

private:
    LoopbackListener listener_;
    std::atomic<SocketHandle> client_{kNoSocket};
    ScopedSocket held_;
    std::atomic<int> received_{0};
    std::thread thread_;
};

}  // namespace

TEST(MonitoringStuck, SerialThreadBlockedInARequestIsEndedByForceAndTheLinkComesBack) {
    TempDataDir dir(ProgramKind::Service);
    SimulatorProgram pinpad(dir, 4, 2);
    ASSERT_TRUE(pinpad.Configured());
    ASSERT_EQ(OpenLog(), 0);

    // First pinpad: its payment host swallows the message, so the serial thread waits 20 s
    // for the answer. The simulator waits for the reply until the host closes the line, and
    // gives up 3 s after nobody holds it any more.
    SilentPaymentHost silentHost;
    ASSERT_TRUE(pinpad.Start("--sales 1 --host-timeout 20 --reply-timeout-ms 30000 --host-wait-ms 3000 "
                             "--wait-ms 20000 --port " + std::to_string(silentHost.port())));
    ASSERT_EQ(StartMonitoring(false), 1);
    ASSERT_EQ(Requests().SetPendingTransaction(0x8810, 1250, "", "STUCK", false), 0);
    // The thread is in the request that waits for the payment host's answer.
    ASSERT_TRUE(WaitFor([&] { return CountOf(dir.LogText(), "Process Packet F") > 0; }, std::chrono::seconds(20)));
    EXPECT_GT(silentHost.received(), 0);

    EXPECT_EQ(StopMonitoring(), 1);
    EXPECT_EQ(Link().SerialPortInitialized.load(), 0);
    EXPECT_FALSE(IsSerialThreadAlive());
    const std::string log = dir.LogText();
    EXPECT_EQ(CountOf(log, "Waiting for closing the serial thread(1)"), 6) << log;
    const auto stuck = log.find("Error: Serial thread is stuck!");
    ASSERT_NE(stuck, std::string::npos);
    EXPECT_LT(log.find("Setting SerialPortInitialized to 0", stuck), log.find("SerialPortInitialized after = 0", stuck));
    EXPECT_NE(log.find("Serial thread terminated(0)", stuck), std::string::npos);
    // The given-up thread no longer holds the port: another holder can open it at once.
    CSerialPort probe;
    EXPECT_NO_THROW(probe.Open(4, 115200, kNoParity, 8, kOneStopBit));
    probe.Close();
    EXPECT_NE(pinpad.Finish().exitCode, 0);

    // Second pinpad on the same port: a new StartMonitoring serves its sale.
    FakePaymentHost paymentHost("OK");
    ASSERT_TRUE(pinpad.Start("--sales 1 --host-wait-ms 20000 --wait-ms 20000 --port " +
                             std::to_string(paymentHost.port())));
    ASSERT_EQ(StartMonitoring(false), 1);
    ASSERT_EQ(Requests().SetPendingTransaction(0x8810, 990, "", "AFTER", false), 0);
    const SimulatorRun served = pinpad.Finish();
    EXPECT_EQ(served.exitCode, 0) << served.output;
    EXPECT_NE(served.output.find("reference AFTER"), std::string::npos) << served.output;
    StopMonitoring();
}
