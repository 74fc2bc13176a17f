/*
 * Each test gets a remote-control server on a free loopback port, and this file sets it up and
 * tears it down. SetUp opens the log at level 2, picks the port, hands it to the server through
 * TERMBRIDGE_RC_PORT, then initialises and starts the server on Remote(), and TearDown stops it.
 * Connect and ConnectFrom return WireClients. RestartWithSettings stops the server before it
 * writes machine settings and starts it again afterwards.
 */
#include "rc_server_fixture.h"

#include <sstream>

#include "config/host_config.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "remote/rc_server.h"
#include "remote/remote_state.h"
#include "support/test_platform.h"

// The port must be in the environment before InitRcServer runs.
void RcServerTest::SetUp() {
    ASSERT_EQ(OpenLogAtLevel(2), 0);
    port_ = FreeTcpPort();
    SetEnvironment("TERMBRIDGE_RC_PORT", std::to_string(port_));
    ASSERT_EQ(InitRcServer(Remote()), 0);
    StartRcServer(Remote());
}

void RcServerTest::TearDown() { StopRcServer(Remote()); }

std::unique_ptr<WireClient> RcServerTest::Connect() const {
    auto client = std::make_unique<WireClient>(port_);
    EXPECT_TRUE(client->connected());
    return client;
}

std::unique_ptr<WireClient> RcServerTest::ConnectFrom(const std::string& from) const {
    auto client = std::make_unique<WireClient>(port_, from);
    EXPECT_TRUE(client->connected()) << from;
    return client;
}

void RcServerTest::RestartWithSettings(const std::string& lines) {
    StopRcServer(Remote());
    std::istringstream settings(lines);
    for (std::string line; std::getline(settings, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) SetMachineSetting(line.substr(0, equals), line.substr(equals + 1));
    }
    ASSERT_EQ(InitRcServer(Remote()), 0);
    StartRcServer(Remote());
}

// WaitFor is called without a time limit of its own.
bool RcServerTest::WaitForLog(const std::string& text, int times) const {
    return WaitFor([&] { return CountOf(Log(), text) >= times; });
}

// The file uses CRLF line ends, with a blank line after the single setting.
void RcServerTest::WriteConfigFile(int loggingLevel) const {
    WriteWholeFile(dir_.File(Program().configFileName),
                   "LOGGING_LEVEL = \"" + std::to_string(loggingLevel) + "\"\r\n\r\n");
}

// Reads the seat count under clientLock, the lock that guards the seats.
int RcClientCount(RemoteState& remote) {
    std::lock_guard<std::mutex> guard(remote.clientLock);
    return static_cast<int>(remote.seats.size());
}
