#pragma once
// The real serial thread serving a COM port that is a pty, the test playing the pinpad at the
// master end byte by byte, with the log open in a data directory of the test's own.

#include <gtest/gtest.h>

#include <thread>

#include "config/config_file.h"
#include "config/host_config.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "link/link_state.h"
#include "link/serial_thread.h"
#include "link/stop_request.h"
#include "support/pty_pair.h"
#include "support/test_env.h"

class ServingLink : public ::testing::Test {
protected:
    explicit ServingLink(int comPort) : comPort_(comPort) {}

    void SetUp() override {
        ports_.LinkPort(comPort_, line_.SlavePath());
        HostConfig config{};
        config.loggingLevel = 1;
        config.comPort = comPort_;
        SetHostConfig(config);
        ASSERT_EQ(WriteConfiguration(), 0);
        ASSERT_EQ(OpenLog(), 0);
        SetStopRequest(Link(), 0);
        Link().SerialPortInitialized = 0;
        serial_ = std::thread([] { SerialThread(Link()); });
        // The host empties its queue while it sets the line up; start once it waits for frames.
        ASSERT_TRUE(WaitFor([] { return Link().CommLoops.load() >= 1; }));
    }

    void TearDown() override { StopLink(); }

    void StopLink() {
        SetStopRequest(Link(), 1);
        if (serial_.joinable()) serial_.join();
    }

    int comPort_;
    TempDataDir dir_;
    PtyPair line_;
    PortsDir ports_;
    std::thread serial_;
};
