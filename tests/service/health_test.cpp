// The health summary's pinpad item: "talking" only while frames keep arriving.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/health.h"
#include "host/host_parts.h"
#include "journal/journal.h"
#include "link/link_state.h"
#include "support/test_env.h"

namespace {

// Turns an age into a steady-clock reading in nanoseconds, taken that long before now, so a case
// can give a frame's age instead of a raw timestamp.
std::int64_t SteadyNanosecondsAgo(std::chrono::seconds age) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               (std::chrono::steady_clock::now() - age).time_since_epoch())
        .count();
}

TEST(Health, PinpadLinkIsTalkingOnlyWithARecentFrame) {
    TempDataDir dir;
    // The cases run in order on the one shared Link() state, and each sets all three fields, so
    // nothing carries over from the case before it.
    const struct {
        const char* name;
        int serialPortInitialized;
        std::int64_t lastFrame;  // 0: none since the port opened
        bool talking;
        std::string state;
        bool noPortNamed = false;  // the configuration names no pinpad port
    } cases[] = {
        {"no port", 0, 0, false, "pinpad link: down;"},
        {"FTDI not opened", -1, 0, false, "pinpad link: down, FTDI device not opened;"},
        {"no port named", 0, 0, false, "pinpad link: down, no pinpad port configured;", true},
        {"open, pinpad silent from the start", 1, 0, false, "pinpad link: port open, no frame yet;"},
        {"frame just now", 1, SteadyNanosecondsAgo(std::chrono::seconds(1)), true, "pinpad link: talking, last frame 1 s ago;"},
        {"pinpad gone", 1, SteadyNanosecondsAgo(std::chrono::seconds(30)), false, "pinpad link: silent, last frame 30 s ago;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link().SerialPortInitialized = c.serialPortInitialized;
        Link().lastFrameTime = c.lastFrame;
        Link().noPinpadPort = c.noPortNamed;
        EXPECT_EQ(LinkTalking(), c.talking);
        // rfind(state, 0) == 0 is a prefix test: only the pinpad item at the start of the summary
        // is compared. For example, "frame just now" needs the summary to start with "pinpad link:
        // talking, last frame 1 s ago;".
        EXPECT_EQ(HealthSummary().rfind(c.state, 0), 0u) << HealthSummary();
    }
}

// The journal's state ends the summary: off until it is opened, ok once it writes to its file.
TEST(Health, TheJournalsStateEndsTheSummary) {
    TempDataDir dir;
    // A suffix test; the size check comes first so that text.size() - tail.size() cannot wrap
    // around when the tail is the longer string.
    const auto ends = [](const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    // Before Journal().Open() the last item must read off.
    EXPECT_TRUE(ends(HealthSummary(), "; journal: off")) << HealthSummary();
    Journal().Open();
    const std::vector<HealthItem> items = HealthItems();
    // ASSERT ends the test here, so items.back() is never called on an empty vector.
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().name, "journal");
    EXPECT_TRUE(items.back().ok);
    EXPECT_TRUE(ends(HealthSummary(), "; journal: ok")) << HealthSummary();
    // Both separators are part of the pattern, so the data directory item must sit between two
    // other items and not at either end.
    EXPECT_NE(HealthSummary().find("; data directory: writable;"), std::string::npos);
}

}  // namespace
