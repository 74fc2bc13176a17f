// logrotate with the shipped configuration, the SIGHUP that follows it (or none, without the
// service manager) and LOG_MAX_SIZE all turning the log over while four threads write.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/program.h"
#include "config/host_config.h"
#include "config/log.h"
#include "support/test_env.h"
#include "support/test_platform.h"

namespace {

// The names logrotate gives under the shipped configuration: dated with dateext, else
// numbered, the older ones moved up one.
struct ShippedRotation {
    bool dated = false;
    int keep = 0;
};

ShippedRotation ReadShippedRotation() {
    std::istringstream words(ReadWholeFile(TB_SHIPPED_LOGROTATE));
    ShippedRotation rotation;
    for (std::string word; words >> word;) {
        if (word == "dateext") rotation.dated = true;
        if (word == "rotate") words >> rotation.keep;
    }
    return rotation;
}

// What logrotate does to the live file; compression (delayed, so never of the file just
// renamed) changes no line and is left out.
void RotateLikeLogrotate(const std::string& live, const ShippedRotation& rotation, int run) {
    std::error_code ignored;
    if (rotation.dated) {
        std::filesystem::rename(live, live + "-run" + std::to_string(run), ignored);
        return;
    }
    for (int n = rotation.keep - 1; n >= 1; --n) {
        std::filesystem::rename(live + "." + std::to_string(n), live + "." + std::to_string(n + 1), ignored);
    }
    std::filesystem::rename(live, live + ".1", ignored);
}

std::string AllLogFiles(const std::string& directory, const std::string& logName) {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().rfind(logName, 0) == 0) all += ReadWholeFile(entry.path().string());
    }
    return all;
}

TEST(LogRotation, ShippedLogrotateSighupAndSizeCapTogetherKeepEveryLineOnce) {
    TempDataDir dir;
    const ShippedRotation rotation = ReadShippedRotation();
    ASSERT_GT(rotation.keep, 0) << "no rotate count in " << TB_SHIPPED_LOGROTATE;
    // 28 bytes a line: no file between two rotations reaches two caps, so the cap turns the log
    // over once and by design drops nothing here.
    SetMachineSetting("LOG_MAX_SIZE", "64K");
    HostConfig config{};
    config.loggingLevel = 1;
    SetHostConfig(config);
    ASSERT_EQ(OpenLog(), 0);
    const std::string live = dir.File(Program().logFileName);

    // The writers take line numbers from a budget that grows step by step; each step's action
    // runs while the second half of its lines is being written.
    constexpr int kThreads = 4;
    std::atomic<int> next{0};
    std::atomic<int> budget{0};
    std::atomic<int> written{0};
    std::atomic<bool> finished{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&] {
            for (int line = next.fetch_add(1);; line = next.fetch_add(1)) {
                while (line >= budget.load() && !finished.load()) std::this_thread::yield();
                if (line >= budget.load()) return;
                LogMessage("line %05d", line);
                written.fetch_add(1);
            }
        });
    }
    int run = 0;
    const auto rotate = [&] { RotateLikeLogrotate(live, rotation, ++run); };
    const auto hangUp = [] { OpenLog(); };  // what the service does on SIGHUP
    const struct {
        int lines;
        std::function<void()> action;
    } steps[] = {
        {600, [&] { rotate(); hangUp(); }},
        {2400, [] {}},  // past 64K after the reopen: the cap turns the log over
        {600, rotate},  // no service manager, no SIGHUP:
        {400, [] { ReopenLogIfMoved(); }},  // the watchdog's look at the name
        {400, [&] { rotate(); hangUp(); }},
    };
    int total = 0;
    bool inTime = true;
    for (const auto& step : steps) {
        total += step.lines;
        budget.store(total);
        inTime = inTime && WaitFor([&] { return written.load() >= total - step.lines / 2; }, std::chrono::seconds(60));
        step.action();
    }
    inTime = inTime && WaitFor([&] { return written.load() == total; }, std::chrono::seconds(60));
    finished.store(true);
    for (auto& writer : writers) writer.join();
    CloseLog();
    ASSERT_TRUE(inTime);

    EXPECT_TRUE(std::filesystem::exists(live + ".1")) << "the size cap never turned the log over";
    const std::string all = AllLogFiles(dir.path(), Program().logFileName);
    int missing = 0;
    int doubled = 0;
    for (int line = 0; line < total; ++line) {
        char text[32];
        std::snprintf(text, sizeof text, " line %05d \r\n", line);
        const int copies = CountOf(all, text);
        missing += copies == 0;
        doubled += copies > 1;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(CountOf(all, "\r\n"), total) << "a line that is no writer's, or a broken one";
}

}  // namespace
