// The serial port on the Win32 communications API, over two COM ports joined by
// com_pair.py (ptys under Wine). Wine does not refuse a second open of a held port, so the
// exclusive open is not tested here.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "com_pair.h"
#include "devices/serial_exception.h"
#include "devices/serial_port.h"

using namespace std::chrono_literals;

namespace {

class JoinedPorts : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<ComPair> pair = JoinedComPair();
        if (!pair) GTEST_SKIP() << "run through com_pair.py";
        a_.Open(pair->first, 9600, kNoParity, 8, kOneStopBit);
        b_.Open(pair->second, 9600, kNoParity, 8, kOneStopBit);
        CommTimeouts timeouts{};
        timeouts.ReadTotalTimeoutConstant = 2000;
        timeouts.WriteTotalTimeoutConstant = 2000;
        a_.SetTimeouts(timeouts);
        b_.SetTimeouts(timeouts);
    }

    CSerialPort a_;
    CSerialPort b_;
};

}  // namespace

TEST_F(JoinedPorts, BytesCrossBothWaysWithEveryValue) {
    std::string all;
    for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
    ASSERT_EQ(a_.Write(all.data(), all.size()), all.size());
    std::string got(all.size(), '\0');
    std::size_t have = 0;
    while (have < got.size()) {
        const std::size_t read = b_.Read(got.data() + have, got.size() - have);
        if (read == 0) break;
        have += read;
    }
    EXPECT_EQ(got.substr(0, have), all) << "raw bytes: no translation of CR, LF, XON or XOFF";

    ASSERT_EQ(b_.Write("\x02OK\x03", 4), 4u);
    char back[4] = {};
    EXPECT_EQ(a_.Read(back, 4), 4u);
    EXPECT_EQ(std::string(back, 4), "\x02OK\x03");
}

TEST_F(JoinedPorts, ReadGivesUpAfterItsTotalTime) {
    CommTimeouts timeouts{};
    timeouts.ReadTotalTimeoutConstant = 300;
    a_.SetTimeouts(timeouts);
    char byte = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(a_.Read(&byte, 1), 0u);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 5s);

    // Interval max, totals 0: only what is there already, at once.
    timeouts = CommTimeouts{};
    timeouts.ReadIntervalTimeout = kMaxTimeout;
    a_.SetTimeouts(timeouts);
    EXPECT_EQ(a_.Read(&byte, 1), 0u);
}

TEST_F(JoinedPorts, SettingsQueuesAndModemCallsAnswer) {
    Dcb dcb;
    a_.GetState(dcb);
    // Linux ptys keep 8 data bits without parity whatever they are told: stop bits and rate.
    dcb.BaudRate = 19200;
    dcb.StopBits = kTwoStopBits;
    a_.SetState(dcb);
    Dcb now;
    a_.GetState(now);
    EXPECT_EQ(now.BaudRate, 19200u);
    EXPECT_EQ(now.StopBits, kTwoStopBits);

    // A pty has no modem lines: these are taken silently, as on a virtual COM port.
    EXPECT_NO_THROW({
        a_.SetDTR();
        a_.SetRTS();
        a_.ClearDTR();
        a_.ClearRTS();
        std::uint32_t flags = 0;
        a_.GetModemStatus(flags);
        a_.SetBreak();
        a_.ClearBreak();
    });

    std::uint32_t errors = 0;
    ComStat status;
    a_.ClearError(errors, status);
    EXPECT_EQ(errors, 0u);
    a_.Purge(kPurgeRxClear | kPurgeTxClear);
    EXPECT_THROW(a_.Purge(0x100), CSerialException);
}
