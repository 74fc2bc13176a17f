// The FTDI set-up shared by pinpad and printer, on a device whose every step fails (no library
// loaded): the printer's set-up ends at the first failure, the pinpad's logs each and goes on.

#include "devices/d2xx_device_setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_env.h"

using namespace std::chrono_literals;

namespace {

constexpr D2xxSetupTexts kTexts{"baud %d", "characteristics %d", "reset %d", "purge %d", "timeouts %d"};

}  // namespace

// Each text has one %d, which takes the failing step's status. The test looks for lines such as
// "baud " followed by that status, so these texts are what make each step's log line findable.
TEST(D2xxDeviceSetup, AFailedStepEndsTheSetUpOnlyWhenItStopsAtFailures) {
    struct Row {
        const char* name;
        bool stopAtFailure;
        std::vector<std::string> logged;
        bool settles;
    };
    // This is the status a step returns when its library function is not bound, written as the
    // decimal text that %d produces for it.
    const std::string missing = std::to_string(static_cast<int>(kD2xxFunctionMissing));
    // The pinpad row expects reset twice, once before and once after purge. Baud rate is first and
    // timeouts last.
    const Row rows[] = {
        {"printer: stops at the first", true, {"baud " + missing}, false},
        {"pinpad: logs every step",
         false,
         {"baud " + missing, "characteristics " + missing, "reset " + missing, "purge " + missing, "reset " + missing,
          "timeouts " + missing},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TempDataDir dir;
        ASSERT_EQ(OpenLogAtLevel(1), 0);
        CD2xxDevice device;

        // The clock wraps only the set-up call, so the time measured covers the settling pause and
        // nothing else.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(SetUpD2xxDevice(device, D2xxDeviceSetup{19200, 1000, row.stopAtFailure, kTexts}));
        const auto took = std::chrono::steady_clock::now() - start;

        const std::string log = dir.LogText();
        std::size_t from = 0;
        for (const std::string& line : row.logged) {
            // Each search starts just past the previous match, so the lines must appear in the
            // listed order. The " \r\n" suffix ends the match at the whole line: "reset" cannot
            // match inside a longer line.
            from = log.find(line + " \r\n", from);
            ASSERT_NE(from, std::string::npos) << line << " in order\n" << log;
            ++from;
        }
        // Counting line ends shows the set-up logged nothing beyond the expected steps.
        EXPECT_EQ(CountOf(log, "\r\n"), static_cast<int>(row.logged.size())) << log;
        // The 150 ms bound is what tells the two rows apart: only a set-up that goes on past its
        // failures pauses.
        if (row.settles) {
            EXPECT_GE(took, 150ms) << "the device settles after its set-up";
        } else {
            EXPECT_LT(took, 150ms) << "a stopped set-up does not wait";
        }
    }
}
