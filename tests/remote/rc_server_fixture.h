#pragma once
// A remote-control server on a free loopback port, with a private data directory and the
// log at the detailed level, for one test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/test_env.h"
#include "wire_client.h"

struct RemoteState;

// How many clients hold a seat.
int RcClientCount(RemoteState& remote);

class RcServerTest : public ::testing::Test {
protected:
    explicit RcServerTest(ProgramKind kind = ProgramKind::Service) : dir_(kind) {}
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<WireClient> Connect() const;
    // A client from the given local address (127.0.0.0/8).
    std::unique_ptr<WireClient> ConnectFrom(const std::string& from) const;
    // Stops the server, adds the lines to the machine settings and starts it again.
    void RestartWithSettings(const std::string& lines);
    std::string Log() const { return dir_.LogText(); }
    // Waits until the log holds the text the given number of times.
    bool WaitForLog(const std::string& text, int times = 1) const;
    // A configuration file whose only setting is the log level, so re-reads keep logging.
    void WriteConfigFile(int loggingLevel) const;

    TempDataDir dir_;
    std::uint16_t port_ = 0;
};

class RcDesktopServerTest : public RcServerTest {
protected:
    RcDesktopServerTest() : RcServerTest(ProgramKind::Desktop) {}
};
