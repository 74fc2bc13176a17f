// Starting and stopping the pinpad link, and the remote-control port as the guard against
// a second instance.

#include <gtest/gtest.h>

#include "config/host_config.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "link/link_state.h"
#include "host/monitoring.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"
#include "support/loopback_tcp.h"
#include "support/test_env.h"
#include "support/test_platform.h"
#include "wire_client.h"

namespace {

// Each test gets its own data directory, a log at level 2 and a free TCP port, published through
// TERMBRIDGE_RC_PORT so the remote-control server and the test's own listener meet on the same
// port.
class Monitoring : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(OpenLogAtLevel(2), 0);
        port_ = FreeTcpPort();
        SetEnvironment("TERMBRIDGE_RC_PORT", std::to_string(port_));
    }
    void TearDown() override {
        // Checked first so a test that ended without a running serial thread does not call
        // StopMonitoring again; the remote-control server is stopped in every case, so a failed
        // test leaves no thread running into the next one.
        if (IsSerialThreadAlive()) StopMonitoring();
        StopRcServer(Remote());
    }
    TempDataDir dir_;
    std::uint16_t port_ = 0;
};

}  // namespace

TEST_F(Monitoring, ASecondInstanceStartsNoSerialThread) {
    // The first instance holds the port.
    const LoopbackListener other(port_);
    // The listener holds the port before StartMonitoring runs, standing in for another running
    // instance.
    ASSERT_TRUE(other.listening());

    // When the remote-control server cannot bind, StartMonitoring returns 0 and starts no serial
    // thread, so the bind error and the init failure with code -3 are logged, each once, and no
    // serial or remote-control start line follows.
    EXPECT_EQ(StartMonitoring(true), 0);
    EXPECT_FALSE(IsSerialThreadAlive());
    const std::string log = dir_.LogText();
    EXPECT_NE(log.find("Error: Bind failed! Probably already an instance of Termbridge / TermbridgeService is running"),
              std::string::npos);
    EXPECT_EQ(CountOf(log, "Error: Initializing Remote Control Thread failed, error code = -3"), 1);
    EXPECT_EQ(CountOf(log, "Serial thread started"), 0);
    EXPECT_EQ(CountOf(log, "Remote control proces"), 0);
}

TEST_F(Monitoring, StartWithTheServerRunningAlreadyStartsOnlyANewSerialThread) {
    ASSERT_EQ(StartMonitoring(true), 1);
    // Waits until the serial thread has either ended or marked the port initialized, so the stop
    // below meets a settled link.
    ASSERT_TRUE(WaitFor([] { return !IsSerialThreadAlive() || Link().SerialPortInitialized.load() != 0; }));
    // The listener marks itself running from its own thread, which a loaded machine may start late.
    ASSERT_TRUE(WaitFor([] { return Remote().RcListenerState.load() == 2; }));
    // Stopping ends only the serial thread; the remote-control server keeps running, so the second
    // start finds it already there.
    StopMonitoring();
    ASSERT_EQ(StartMonitoring(true), 1);

    const std::string log = dir_.LogText();
    EXPECT_EQ(CountOf(log, "Serial thread started, id = "), 2);
    EXPECT_EQ(CountOf(log, "*** Remote Control Thread running ***"), 1);
    // Order check: the last "intialized" line comes before "already running", which comes before
    // the last "RUNNING OK", so the second start logs the server as running rather than starting
    // another one.
    const auto second = log.rfind("Remote control proces intialized");
    const auto already = log.find("Info: Remote process already running");
    ASSERT_NE(already, std::string::npos);
    EXPECT_LT(second, already);
    EXPECT_LT(already, log.rfind("Remote control proces RUNNING OK"));
    EXPECT_EQ(CountOf(log, "Info:Remote process already intialized"), 1);
}

TEST_F(Monitoring, StopWithoutAServingThreadDoesNotWait) {
    // For the values 0 and -1, StopMonitoring treats the serial thread as not serving: it logs
    // itself once, never waits, and reports the value in "Serial thread terminated(n)".
    for (int state : {0, -1}) {
        Link().SerialPortInitialized.store(state);
        // Only the text this call appends is inspected, taking the log size beforehand as the
        // start.
        const std::size_t before = dir_.LogText().size();
        EXPECT_EQ(StopMonitoring(), 1);
        const std::string added = dir_.LogText().substr(before);
        EXPECT_EQ(CountOf(added, "StopMonitoring"), 1) << state;
        EXPECT_EQ(CountOf(added, "Waiting for closing the serial thread"), 0) << state;
        EXPECT_EQ(CountOf(added, "Serial thread terminated(" + std::to_string(state) + ")"), 1) << state;
    }
    // Leaves the shared link flag at 0 for whatever runs next.
    Link().SerialPortInitialized.store(0);
}
