// The running service while its wall clock is set forward and back (libfaketime, the steady
// clock left alone): a sale waiting for the pinpad neither expires early nor lives on, whatever
// the date says.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "common/program.h"
#include "ecr_client.h"
#include "service_process.h"
#include "support/free_port.h"
#include "support/test_env.h"

using namespace ecr;

namespace {

constexpr const char* kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

class ServiceClockTest : public ::testing::Test {
protected:
    // The service's wall clock from now on: the real one plus the offset in seconds.
    void SetWallClock(const std::string& offset) const { WriteWholeFile(dir_.File("faketime"), offset + "\n"); }

    RcRecoverState StateOf(const std::string& reference) {
        RecoverAnswer answer;
        EXPECT_EQ(client_.Recover(reference, answer), EcrStatus::Ok);
        return answer.state;
    }

    TempDataDir dir_{ProgramKind::Service};
    std::uint16_t port_ = FreeTcpPort();
    EcrClient client_{std::chrono::seconds(10)};
};

}  // namespace

TEST_F(ServiceClockTest, AWaitingSaleFollowsTheSteadyClockWhenTheDateIsSetEitherWay) {
    if (!std::filesystem::exists(kFaketime)) GTEST_SKIP() << kFaketime << " missing: scripts/install-deps.sh installs it";
    SetWallClock("+0");
    ServiceProcess service({"-foreground"}, {"TERMBRIDGE_RC_PORT=" + std::to_string(port_), std::string("LD_PRELOAD=") + kFaketime,
                                             "FAKETIME_TIMESTAMP_FILE=" + dir_.File("faketime"), "FAKETIME_NO_CACHE=1",
                                             "FAKETIME_DONT_FAKE_MONOTONIC=1",
                                             "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"});
    ASSERT_TRUE(WaitFor([&] { return client_.Connect("127.0.0.1", port_) == EcrStatus::Ok; }, std::chrono::seconds(30)));
    StartAnswer started;
    ASSERT_EQ(client_.StartTransaction({0x8810, 1250, "FT-1", ""}, started), EcrStatus::Ok);
    ASSERT_TRUE(started.accepted) << started.text;

    // 16 min 40 s ahead: past the 15-minute expiry by the date, a moment by the steady clock.
    for (const char* offset : {"+1000", "+86400", "-3600"}) {
        SCOPED_TRACE(offset);
        SetWallClock(offset);
        EXPECT_EQ(StateOf("FT-1"), kRcRecoverWaiting);
    }
    // The steps did reach the service: its log has lines dated tomorrow.
    const std::time_t tomorrow = std::time(nullptr) + 86400;
    char date[16];
    std::strftime(date, sizeof date, "\n%d.%m ", std::localtime(&tomorrow));
    EXPECT_NE(ReadWholeFile(dir_.File(Program().logFileName)).find(date), std::string::npos);
    EXPECT_EQ(service.WaitForExit(std::chrono::milliseconds(0)), std::nullopt) << "still running";
}
