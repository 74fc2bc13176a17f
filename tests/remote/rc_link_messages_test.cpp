// Messages that watch and control the pinpad link, over loopback as a cash register sends them.

#include <gtest/gtest.h>

#include "host/host_parts.h"
#include "link/link_state.h"
#include "host/monitoring.h"
#include "rc_server_fixture.h"
#include "remote/remote_state.h"

namespace {

// The tests set Link() and Remote() fields directly and check the answers a client gets over
// loopback.
class LinkMessages : public RcServerTest {
protected:
    void TearDown() override {
        // A stop worker still running would outlive the test's data directory.
        EXPECT_TRUE(WaitFor([] { return Remote().CommStopping.load() == 0; }));
        // A link that a test started is stopped before the base teardown runs.
        if (IsSerialThreadAlive()) StopMonitoring();
        RcServerTest::TearDown();
    }
};

}  // namespace

TEST_F(LinkMessages, QueryWhileTheLinkIsDownReportsZeroAndTheUntestedPrinter) {
    Link().CommLoops.store(0);
    auto client = Connect();
    // The answer is three 32-bit values in this order: SerialPortInitialized,
    // PrinterOnEthernetAlive and CommLoops, as the log checks below confirm.
    const Bytes reply = client->Ask(MESSAGE_QUERY_COMM_THREAD);
    ASSERT_EQ(reply.size(), 12u);
    EXPECT_EQ(Int32At(reply, 0), 0);
    EXPECT_EQ(Int32At(reply, 4), -1);
    EXPECT_EQ(Int32At(reply, 8), 0);

    Link().SerialPortInitialized.store(-1);
    Link().CommLoops.store(41);
    const Bytes later = client->Ask(MESSAGE_QUERY_COMM_THREAD);
    EXPECT_EQ(Int32At(later, 0), -1);
    EXPECT_EQ(Int32At(later, 8), 41);
    Link().SerialPortInitialized.store(0);

    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "QUERY COMM THREAD MESSAGE RECEIVED"), 2);
    // This is logged once because the first query saw 0. The printer's -1 is logged by both
    // queries.
    EXPECT_EQ(CountOf(log, "SerialPortIntialized = -1"), 1);
    EXPECT_EQ(CountOf(log, "PrinterOnEthernetAlive = -1"), 2);
    EXPECT_EQ(CountOf(log, "CommLoops = 41"), 1);
}

TEST_F(LinkMessages, SecondStopRightBehindTheFirstGetsOne) {
    auto client = Connect();
    auto other = Connect();
    // The first stop is accepted with 0 and runs on in the background. The second arrives while it
    // runs and gets 1, and InsideConfigDialog stays at 1.
    EXPECT_EQ(client->Ask(MESSAGE_STOP_COMM_THREAD), Bytes({0}));
    EXPECT_EQ(other->Ask(MESSAGE_STOP_COMM_THREAD), Bytes({1}));
    EXPECT_EQ(Remote().InsideConfigDialog.load(), 1);

    ASSERT_TRUE(WaitForLog("COM Port Stopping finished"));
    EXPECT_EQ(Remote().CommStopping.load(), 0);
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "MESSAGE_STOP_COMM_THREAD MESSAGE RECEIVED"), 2);
    EXPECT_EQ(CountOf(log, "Started COM Port Stopping"), 1);
    EXPECT_EQ(CountOf(log, "Serial thread terminated(0)"), 1);
    // The stop is over: the next one is accepted again.
    EXPECT_EQ(client->Ask(MESSAGE_STOP_COMM_THREAD), Bytes({0}));
}

TEST_F(LinkMessages, StartWhileStoppingOrRunningStartsNothingAndReleasesTheHold) {
    auto client = Connect();
    ASSERT_EQ(client->Ask(MESSAGE_STOP_COMM_THREAD), Bytes({0}));
    // A start during the stop answers 1 and a start while the link runs answers 2. Both release
    // InsideConfigDialog, and neither starts a serial thread.
    EXPECT_EQ(client->Ask(MESSAGE_START_COMM_THREAD), Bytes({1}));
    EXPECT_EQ(Remote().InsideConfigDialog.load(), 0);
    // The stop must finish first, so that the next answer comes only from the running check.
    ASSERT_TRUE(WaitFor([] { return Remote().CommStopping.load() == 0; }));

    Remote().InsideConfigDialog.store(1);
    Link().SerialPortInitialized.store(1);
    EXPECT_EQ(client->Ask(MESSAGE_START_COMM_THREAD), Bytes({2}));
    EXPECT_EQ(Remote().InsideConfigDialog.load(), 0);
    Link().SerialPortInitialized.store(0);

    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Info: Start of serial thread impossible, just shutting down"), 1);
    EXPECT_EQ(CountOf(log, "Info: Start of serial thread impossible, already started and working"), 1);
    EXPECT_EQ(CountOf(log, "Serial thread started, id = "), 0);
}

TEST_F(LinkMessages, StartWhileDownReadsTheConfigurationTestsThePrinterAndStartsTheLink) {
    // With a configuration written and InsideConfigDialog set, a start on a down link answers 0
    // and releases the hold.
    WriteConfigFile(2);
    Remote().InsideConfigDialog.store(1);
    auto client = Connect();
    EXPECT_EQ(client->Ask(MESSAGE_START_COMM_THREAD), Bytes({0}));
    EXPECT_EQ(Remote().InsideConfigDialog.load(), 0);
    const std::string log = Log();
    const auto printer = log.find("Printer thread ID = ");
    const auto monitoring = log.find("StartMonitoring");
    const auto started = log.find("Serial thread started, id = ");
    ASSERT_NE(printer, std::string::npos);
    ASSERT_NE(started, std::string::npos);
    // The printer thread must come before monitoring, and monitoring before the serial thread.
    EXPECT_LT(printer, monitoring);
    EXPECT_LT(monitoring, started);
    // Starting the link does not launch the remote control server again.
    EXPECT_EQ(CountOf(log, "Remote control proces"), 0) << "the server runs already";
}
