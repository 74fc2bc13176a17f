/*
 * Tests the logger: the line format, which levels let which writers through, the length limits,
 * escaping and card masking, what happens across close and reopen, thread safety and the
 * LOG_MAX_SIZE size cap. Each fixture owns a TempDataDir, sets the host configuration's logging
 * level and opens the log before each test. The tests then call the Log* functions and read the
 * file back through the data directory, splitting it on CRLF. A stamped line is checked as a
 * 15-character "DD.MM hh:mm:ss " stamp, then the text, then one trailing space.
 */
#include "config/log.h"

#include "config/data_directory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <iostream>
#include <thread>
#include <vector>

#include "common/program.h"
#include "config/host_config.h"
#include "config/time_stamp.h"
#include "support/test_env.h"
#include "support/test_platform.h"

namespace {

// Builds a fresh HostConfig on each call, so every other field goes back to its default; the level
// is narrowed to std::int8_t, which holds every level the tests use, from -3 to 7.
void SetLevel(int level) {
    HostConfig config{};
    config.loggingLevel = static_cast<std::int8_t>(level);
    SetHostConfig(config);
}

// "DD.MM hh:mm:ss " in front of the text.
bool HasTimeStamp(const std::string& line) {
    // Each '9' stands for any digit and every other character must match exactly; the shape is 15
    // characters, which is why the tests take the text with substr(15).
    const std::string shape = "99.99 99:99:99 ";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // The char is cast to unsigned char because passing a negative char to isdigit is
        // undefined.
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    }
    return true;
}

// Splits on CRLF only, so a bare "\n" stays inside a line and text after the last CRLF is dropped;
// for example "a\r\nb" gives just {"a"}.
std::vector<std::string> Lines(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(log.substr(start, end - start));
    }
    return lines;
}

// A close that never returns ends the run at once instead of holding CTest until its time-out.
void CloseLogWithin(std::chrono::seconds deadline) {
    // CloseLog runs on its own thread so the test can stop waiting for it; abort is used on
    // time-out because the stuck thread cannot be joined, and destroying the future from
    // std::async would block on it.
    auto closed = std::async(std::launch::async, [] { CloseLog(); });
    if (closed.wait_for(deadline) == std::future_status::ready) return;
    std::cerr << "CloseLog() did not return within " << deadline.count() << " s" << std::endl;
    std::abort();
}

// dir_ is built before SetUp runs, so the log is opened only once the temporary data directory
// exists; level 2 lets every kind of line through.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLevel(2);
        ASSERT_EQ(OpenLog(), 0);
    }
    TempDataDir dir_;
};

}  // namespace

TEST_F(LogTest, LineFormatIsStampTextSpaceCrLf) {
    LogMessage("Process Packet %c", 'A');
    const auto lines = Lines(dir_.LogText());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(HasTimeStamp(lines[0]));
    // The text after the stamp ends in a single space before the CRLF.
    EXPECT_EQ(lines[0].substr(15), "Process Packet A ");
}

TEST_F(LogTest, LevelsDecideWhatIsWritten) {
    struct Case {
        int level;
        bool message, detail, plain, hex;
    };
    // Levels at or below 0 silence every writer; 1 lets LogMessage and LogPlain through; 2 and
    // above add LogDetail and LogHexDump.
    const Case cases[] = {
        {-3, false, false, false, false}, {0, false, false, false, false},
        {1, true, false, true, false},    {2, true, true, true, true},
        {7, true, true, true, true},
    };
    for (const auto& c : cases) {
        SetLevel(c.level);
        // Only the bytes appended after this point are inspected, because the file keeps growing
        // from case to case.
        const std::size_t before = dir_.LogText().size();
        LogMessage("message");
        LogDetail("detail");
        LogPlain("Pinpad:%s", "plain");
        const std::uint8_t bytes[] = {0x00, 0x1F, 0xAB};
        LogHexDump(bytes, sizeof bytes);
        const std::string added = dir_.LogText().substr(before);
        EXPECT_EQ(added.find("message ") != std::string::npos, c.message) << c.level;
        EXPECT_EQ(added.find("detail ") != std::string::npos, c.detail) << c.level;
        // A plain line has no stamp, so it is matched either at the very start of the added text
        // or right after a preceding CRLF, never in the middle of another line.
        EXPECT_EQ(added.find("\r\nPinpad:plain \r\n") != std::string::npos ||
                      added.rfind("Pinpad:plain \r\n", 0) == 0,
                  c.plain)
            << c.level;
        // The dump is uppercase hex with no separators: the bytes 00 1F AB give "001FAB".
        EXPECT_EQ(added.find(" 001FAB \r\n") != std::string::npos, c.hex) << c.level;
    }
}

TEST_F(LogTest, PlainLineHasNoTimeStamp) {
    LogPlain("Pinpad:%s", "hello");
    EXPECT_EQ(dir_.LogText(), "Pinpad:hello \r\n");
}

// A 1022-character text is kept whole; a 1023-character text leaves a line holding only the
// 15-character stamp, so the text is dropped rather than cut short.
TEST_F(LogTest, LengthLimitAt1022Characters) {
    LogMessage("%s", std::string(1022, 'x').c_str());
    LogMessage("%s", std::string(1023, 'y').c_str());
    const auto lines = Lines(dir_.LogText());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(15), std::string(1022, 'x') + " ");
    EXPECT_TRUE(HasTimeStamp(lines[1]));
    EXPECT_EQ(lines[1].size(), 15u);
}

// The same limit holds for the hex dump: 511 bytes make 1022 digits and are written, while 512
// bytes would make 1024 digits and leave only the stamp.
TEST_F(LogTest, HexDumpOf511And512Bytes) {
    const std::vector<std::uint8_t> bytes(512, 0xA5);
    LogHexDump(bytes.data(), 511);
    LogHexDump(bytes.data(), 512);
    const auto lines = Lines(dir_.LogText());
    ASSERT_EQ(lines.size(), 2u);
    std::string digits;
    for (int i = 0; i < 511; ++i) digits += "A5";
    EXPECT_EQ(lines[0].substr(15), digits + " ");
    EXPECT_TRUE(HasTimeStamp(lines[1]));
    EXPECT_EQ(lines[1].size(), 15u);
}

// The newline ends the first line without the usual space, and the empty remainder becomes a line
// made of a single space.
TEST_F(LogTest, MessageEndingInNewlineGivesASecondLineWithASpace) {
    LogMessage("*** Remote Control Thread running ***\n");
    const auto lines = Lines(dir_.LogText());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(15), "*** Remote Control Thread running ***");
    EXPECT_EQ(lines[1], " ");
}

// What reaches a line from outside (a reference, a number, pinpad text) can neither forge a line
// nor drive a terminal, and card data in it is masked; the line keeps its wording.
TEST_F(LogTest, OutsideTextIsEscapedAndItsCardDataMasked) {
    struct Case {
        const char* name;
        std::string argument;
        std::string shown;
    };
    // Control characters are shown as \r, \n or \t, or as \x with two uppercase digits; a card
    // number keeps its first six and last four digits and the rest become '*'; spaces and the '='
    // separator stay, and every digit after '=' is masked.
    const Case cases[] = {
        {"forged_line", "REF\r\n07.03 09:05:01 Payment approved", "REF\\r\\n07.03 09:05:01 Payment approved"},
        {"terminal_escape", "\x1b[2J\x1b]0;owned\x07", "\\x1B[2J\\x1B]0;owned\\x07"},
        {"tab_and_delete", "a\tb\x7f", "a\\tb\\x7F"},
        {"card_number", "4111 1111 1111 1111", "4111 11** **** 1111"},
        {"track2", ";4111111111111111=2512101000?", ";411111******1111=**********?"},
    };
    for (const Case& c : cases) {
        const std::size_t before = dir_.LogText().size();
        // The outside text goes through %s in both a stamped line and a plain line; the short GSM
        // argument must come out unchanged.
        LogMessage("Merchant reference = %s, Client GSM number = %s", c.argument.c_str(), "+3312");
        LogPlain("Pinpad:%s", c.argument.c_str());
        const auto lines = Lines(dir_.LogText().substr(before));
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[0].substr(15), "Merchant reference = " + c.shown + ", Client GSM number = +3312 ") << c.name;
        EXPECT_EQ(lines[1], "Pinpad:" + c.shown + " ") << c.name;
    }
}

TEST_F(LogTest, HexDumpMasksCardNumbersAsTextAndPacked) {
    // The same card number appears once as ASCII digits and once packed two digits to a byte,
    // between framing bytes that must stay as they are.
    const std::uint8_t bytes[] = {0x02, '4', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1', '1',
                                  0x08, 0x41, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0xFF};
    LogHexDump(bytes, sizeof bytes);
    const std::string log = dir_.LogText();
    // In the ASCII form six bytes become twelve '*'; in the packed form three bytes become six
    // '*'; in both forms the first six and last four digits stay visible.
    EXPECT_NE(log.find(" 02343131313131************3131313108411111******1111FF \r\n"), std::string::npos) << log;
}

// The second OpenLog appends after the first run's line, and writes made while the log is closed
// vanish instead of being held for the next open.
TEST_F(LogTest, AppendsAcrossRunsAndIsSilentAfterClose) {
    LogMessage("first run");
    CloseLog();
    LogMessage("while closed");
    LogPlain("while closed");
    ASSERT_EQ(OpenLog(), 0);
    LogMessage("second run");
    const std::string log = dir_.LogText();
    EXPECT_LT(log.find("first run"), log.find("second run"));
    EXPECT_EQ(log.find("while closed"), std::string::npos);
}

// Each thread writes 200 lines of 100 identical characters, so a mixed line would show both
// letters, and a split line would change the count of 400.
TEST_F(LogTest, LinesOfTwoThreadsNeverMix) {
    auto writer = [](char c) {
        for (int i = 0; i < 200; ++i) LogMessage("%s", std::string(100, c).c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const auto lines = Lines(dir_.LogText());
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& line : lines) {
        ASSERT_TRUE(HasTimeStamp(line)) << line;
        const std::string text = line.substr(15);
        ASSERT_TRUE(text == std::string(100, 'a') + " " || text == std::string(100, 'b') + " ") << text;
    }
}

TEST_F(LogTest, TimeStampIsTheLocalTimeOfTheCallAcrossSeconds) {
    auto stampOf = [](std::time_t t) {
        const std::tm local = LocalCalendarTime(t);
        char text[32];
        std::strftime(text, sizeof text, "%d.%m %H:%M:%S ", &local);
        return std::string(text);
    };
    // Two lines in two different seconds: a stamp kept past its second shows in the second line.
    std::vector<std::pair<std::string, std::string>> bounds;
    for (int i = 0; i < 2; ++i) {
        // The stamp must match the second read just before or just after the call; keeping both
        // bounds allows for a second that ticks over during the call.
        const std::time_t before = std::time(nullptr);
        LogMessage("line %d", i);
        const std::time_t after = std::time(nullptr);
        bounds.emplace_back(stampOf(before), stampOf(after));
        // Waiting until the clock has passed 'after' puts the second line in a later second, so a
        // stamp kept from the first line would fall outside its bounds.
        if (i == 0) {
            ASSERT_TRUE(WaitFor([&] { return std::time(nullptr) > after; }));
        }
    }
    const auto lines = Lines(dir_.LogText());
    ASSERT_EQ(lines.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const std::string stamp = lines[i].substr(0, 15);
        EXPECT_TRUE(stamp == bounds[i].first || stamp == bounds[i].second) << stamp << " line " << i;
    }
}

// The end of file is the file system's: a log that rotation tools can handle.
TEST_F(LogTest, LinesGoToTheEndAfterAnotherProgramTruncatedTheFile) {
    LogMessage("%s", std::string(200, 'a').c_str());
    // The file is truncated from outside while the log stays open; the next write must land at the
    // new end, offset 0, and not at the old offset past 200 bytes, which would leave zero bytes in
    // front.
    std::filesystem::resize_file(dir_.File(Program().logFileName), 0);
    LogPlain("after");
    EXPECT_EQ(dir_.LogText(), "after \r\n") << "no hole of zero bytes in front";
}

// Closing and reopening under eight logging threads: every line whole, and no line written to
// the file that took over a closed log's descriptor number.
TEST_F(LogTest, ClosingWhileEightThreadsLogNeverWritesToAReusedDescriptor) {
    constexpr int kThreads = 8;
    std::atomic<bool> stop{false};
    std::atomic<long> calls[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string text(60, static_cast<char>('a' + t));
            while (!stop.load()) {
                LogMessage("%s", text.c_str());
                calls[t].fetch_add(1);
            }
        });
    }
    // Takes a snapshot of every counter, then waits until each thread has made at least 'times'
    // more calls, so every thread is known to have logged across the close or reopen just done.
    auto everyThreadCalledAgain = [&](int times) {
        long seen[kThreads];
        for (int t = 0; t < kThreads; ++t) seen[t] = calls[t].load();
        return WaitFor([&] {
            for (int t = 0; t < kThreads; ++t) {
                if (calls[t].load() < seen[t] + times) return false;
            }
            return true;
        });
    };
    const std::string bystanderPath = dir_.File("bystander");
    // Many rounds: a closer that misses its wake-up did so about once in 12 runs of 20.
    for (int round = 0; round < 100; ++round) {
        ASSERT_TRUE(everyThreadCalledAgain(5));
        CloseLogWithin(std::chrono::seconds(60));
        // Takes the lowest free descriptor: the log's own, unless something else got it first.
        std::FILE* const bystander = std::fopen(bystanderPath.c_str(), "wb");
        ASSERT_NE(bystander, nullptr);
        ASSERT_TRUE(everyThreadCalledAgain(5));
        std::fclose(bystander);
        // Any byte in the bystander file means a logging thread wrote through the old descriptor
        // number after the close.
        ASSERT_EQ(ReadWholeFile(bystanderPath), "") << "round " << round;
        // Reopening at the end of each round gives the next round a live log to close again.
        ASSERT_EQ(OpenLog(), 0);
    }
    stop.store(true);
    for (auto& thread : threads) thread.join();

    const std::string log = dir_.LogText();
    const auto lines = Lines(log);
    ASSERT_GT(lines.size(), 20u * kThreads);
    // Every line is 15 stamp characters, 60 letters, a space and CRLF, which is 78 bytes, so the
    // file size must be exactly the line count times 78.
    EXPECT_EQ(log.size(), lines.size() * (15 + 61 + 2)) << "nothing outside whole lines";
    for (const auto& line : lines) {
        ASSERT_TRUE(HasTimeStamp(line)) << line;
        ASSERT_EQ(line.substr(15), std::string(60, line[15]) + " ");
    }
}

// LOG_MAX_SIZE caps the file: past it the file becomes "<name>.1" and a new one starts.
class LogSizeCapTest : public ::testing::Test {
protected:
    // The setting is stored before OpenLog, so the cap is read when the log opens; level 1 is
    // enough for LogMessage.
    void OpenWithCap(const std::string& setting) {
        SetMachineSetting("LOG_MAX_SIZE", setting);
        SetLevel(1);
        ASSERT_EQ(OpenLog(), 0);
    }
    std::string LogPath() const { return dir_.File(Program().logFileName); }
    TempDataDir dir_;
};

// Four threads write while the file turns over several times: every line of the last two
// files is whole, the current file stays near the cap, and one rotation loses nothing.
TEST_F(LogSizeCapTest, RotatesIntoOnePreviousFileWithoutLosingALine) {
    OpenWithCap("8K");
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 60;  // 4 x 60 x ~40 bytes: about one rotation
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i) LogMessage("writer %d line %03d", t, i);
        });
    }
    for (auto& writer : writers) writer.join();
    const std::string current = ReadWholeFile(LogPath());
    const std::string previous = ReadWholeFile(LogPath() + ".1");
    ASSERT_FALSE(previous.empty()) << "no rotation";
    // After any number of rotations, the current file stays at or below the 8 KB cap.
    EXPECT_LE(current.size(), 8u * 1024);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLinesEach; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "writer %d line %03d \r\n", t, i);
            // Each line must appear exactly once across the two files: zero copies means it was
            // lost at a rotation, two means it was written into both.
            const int copies = (current.find(text) != std::string::npos) + (previous.find(text) != std::string::npos);
            EXPECT_EQ(copies, 1) << text;
        }
    }
    for (const auto& line : Lines(previous + current)) ASSERT_TRUE(HasTimeStamp(line)) << line;
}

TEST_F(LogSizeCapTest, SettingIsReadAsBytesOrWithAUnitAndABadOneKeepsTheDefault) {
    const struct {
        const char* setting;
        std::size_t bytesBeforeRotation;  // 0: no rotation expected after 64 KB
        bool warned;
    } cases[] = {{"16K", 16 * 1024, false}, {"20000", 20000, false}, {"0", 0, false}, {"lots", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        OpenWithCap(c.setting);
        // With the 15-character stamp, 36 digits, a space and CRLF, each line is 54 bytes.
        for (int i = 0; i < 1600; ++i) LogMessage("%036d", i);  // 64 KB in 54-byte lines
        const bool rotated = std::filesystem::exists(LogPath() + ".1");
        EXPECT_EQ(rotated, c.bytesBeforeRotation != 0);
        if (rotated) {
            // The rotated file ends within one line of the cap: for "16K" its size must lie above
            // 16330 and at most 16438 bytes.
            EXPECT_LE(std::filesystem::file_size(LogPath() + ".1"), c.bytesBeforeRotation + 54);
            EXPECT_GT(std::filesystem::file_size(LogPath() + ".1"), c.bytesBeforeRotation - 54);
        }
        const std::string all = (rotated ? ReadWholeFile(LogPath() + ".1") : "") + ReadWholeFile(LogPath());
        EXPECT_EQ(all.find("Warning: LOG_MAX_SIZE lots is not a size, 52428800 bytes used") != std::string::npos,
                  c.warned);
        // Both files are closed and deleted so that the next case starts from an empty log under
        // its own setting.
        CloseLog();
        std::filesystem::remove(LogPath());
        std::filesystem::remove(LogPath() + ".1");
    }
}
