// The simulator's end of the line on a Windows COM port, against the core's port on the other
// end of two COM ports joined by com_pair.py (ptys under Wine).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "com_pair.h"
#include "devices/serial_port.h"
#include "pinpad_sim/pinpad_port.h"

using namespace std::chrono_literals;

// On Windows a pseudo-terminal is refused with a hint to use a COM device, and a missing port's
// error starts with its name followed by the system's text.
TEST(PinpadPortWindows, PtyRefusedAndMissingPortNamed) {
    std::string error;
    EXPECT_EQ(PinpadPort::CreatePty("COM1", error), nullptr);
    EXPECT_NE(error.find("use --device COMn"), std::string::npos) << error;

    error.clear();
    EXPECT_EQ(PinpadPort::OpenDevice("COM199", error), nullptr);
    EXPECT_EQ(error.rfind("open COM199: ", 0), 0u) << error;
    // Strictly longer than the prefix proves some text follows "open COM199: ".
    EXPECT_GT(error.size(), std::string("open COM199: ").size()) << "the system's text is missing";
}

namespace {

class JoinedToHost : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<ComPair> pair = JoinedComPair();
        // Without TB_COM_PAIR there are no joined ports, so the whole fixture's tests are skipped
        // rather than failed.
        if (!pair) GTEST_SKIP() << "run through com_pair.py";
        host_.Open(pair->first, 115200, kNoParity, 8, kOneStopBit);
        CommTimeouts timeouts{};
        // The 2 s totals make a host Read or Write return short instead of blocking forever when
        // bytes do not arrive.
        timeouts.ReadTotalTimeoutConstant = 2000;
        timeouts.WriteTotalTimeoutConstant = 2000;
        host_.SetTimeouts(timeouts);
        std::string error;
        pinpad_ = PinpadPort::OpenDevice("COM" + std::to_string(pair->second), error);
        ASSERT_NE(pinpad_, nullptr) << error;
    }

    CSerialPort host_;
    std::unique_ptr<PinpadPort> pinpad_;
};

}  // namespace

TEST_F(JoinedToHost, RawBytesBothWays) {
    std::string all;
    // All 256 values include CR, LF, XON and XOFF, which a translating port would alter or
    // swallow.
    for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
    ASSERT_TRUE(pinpad_->Write(reinterpret_cast<const std::uint8_t*>(all.data()), all.size()));
    std::string got(all.size(), '\0');
    std::size_t have = 0;
    while (have < got.size()) {
        const std::size_t read = host_.Read(got.data() + have, got.size() - have);
        // A zero read means the 2 s total passed; the loop stops and the comparison below shows
        // the shortfall.
        if (read == 0) break;
        have += read;
    }
    EXPECT_EQ(got.substr(0, have), all) << "raw bytes: no translation of CR, LF, XON or XOFF";

    ASSERT_EQ(host_.Write(all.data(), all.size()), all.size());
    std::string back;
    // Each byte gets 2 s until all 256 have arrived, then a 0 s wait so the loop ends at once on
    // an empty queue; any extra byte would still show in the comparison.
    for (int byte = pinpad_->ReadByte(2s); byte >= 0; byte = pinpad_->ReadByte(back.size() < all.size() ? 2s : 0s)) {
        back += static_cast<char>(byte);
    }
    EXPECT_EQ(back, all);
}

TEST_F(JoinedToHost, ReadByteWaitsItsTimeOutOnly) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pinpad_->ReadByte(300ms), -1);
    const auto waited = std::chrono::steady_clock::now() - started;
    // The upper bound is loose so a slow machine still passes; only a wait far past 300 ms fails.
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 5s);

    started = std::chrono::steady_clock::now();
    EXPECT_EQ(pinpad_->ReadByte(0ms), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "no wait when nothing is there";

    // The byte is queued before the call, so ReadByte should return it well before its 5 s limit.
    ASSERT_EQ(host_.Write("\x06", 1), 1u);
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(pinpad_->ReadByte(5s), 0x06);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "a byte ends the wait";
}
