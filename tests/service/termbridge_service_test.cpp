// TermbridgeService's own start and stop sequences, in-process.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/program.h"
#include "config/log.h"
#include "event_log.h"
#include "host/health.h"
#include "host/host_parts.h"
#include "support/free_port.h"
#include "termbridge_service.h"
#include "support/test_env.h"

namespace {

// One event-log write as the recording sink saw it; the defaulted == compares type and message, so
// whole sequences of entries can be checked with one EXPECT_EQ.
struct Entry {
    EventType type;
    std::string message;
    bool operator==(const Entry&) const = default;
};

// Found by googletest by name, so a failed comparison prints each entry as its type's integer
// value and its message.
void PrintTo(const Entry& entry, std::ostream* out) { *out << static_cast<int>(entry.type) << ": " << entry.message; }

// Becomes the process's event-log sink for as long as it lives and unregisters on destruction;
// each write must name the source "TermbridgeService", or the case fails at the write.
class RecordingEventLog : public EventLogSink {
public:
    RecordingEventLog() { SetEventLogSink(this); }
    ~RecordingEventLog() override { SetEventLogSink(nullptr); }
    void Write(const char* source, EventType type, const std::string& message) override {
        EXPECT_STREQ(source, "TermbridgeService");
        entries.push_back({type, message});
    }
    std::vector<Entry> entries;
};

// Builds the expected entry for an information-level write.
Entry Information(const char* message) { return {EventType::Information, message}; }

class TermbridgeServiceTest : public ::testing::Test {
protected:
    // Runs after the members below are built but before any case starts the service, so the
    // service sees no NOTIFY_SOCKET from the environment and uses a free loopback port for remote
    // control instead of a fixed one.
    void SetUp() override {
        unsetenv("NOTIFY_SOCKET");
        setenv("TERMBRIDGE_RC_PORT", std::to_string(FreeTcpPort()).c_str(), 1);
    }

    // Members are built in this order and destroyed in reverse, so the data directory and the sink
    // exist before the service is built and outlive it.
    TempDataDir dir_{ProgramKind::Service};
    RecordingEventLog eventLog_;
    CTermbridgeService service_{"TermbridgeService", Running()};
};

// The two information entries must come in exactly this order; the configuration file holds the
// default logging level, and stopping closes the log again.
TEST_F(TermbridgeServiceTest, StartWritesDefaultConfigurationThenOpensTheLog) {
    service_.Start(0, nullptr);
    EXPECT_EQ(service_.Status().currentState, ServiceState::Running);
    EXPECT_EQ(eventLog_.entries,
              (std::vector<Entry>{Information("TermbridgeService in OnStart"), Information("Debug open OK")}));
    EXPECT_NE(ReadWholeFile(dir_.File(Program().configFileName)).find("LOGGING_LEVEL = \"1\"\r\n"), std::string::npos);
    EXPECT_TRUE(IsLogOpen());

    service_.Stop();
    EXPECT_EQ(service_.Status().currentState, ServiceState::Stopped);
    EXPECT_EQ(eventLog_.entries.back(), Information("TermbridgeService in OnStop"));
    EXPECT_FALSE(IsLogOpen());
}

// The service runs on without its log; the error entry names the file and the reason.
TEST_F(TermbridgeServiceTest, StartWithoutLogStillRuns) {
    // A data directory that cannot be created: its parent is a file.
    WriteWholeFile(dir_.File("registry"), "USERDIR=" + dir_.File("registry") + "/missing\n");
    // The registry file points the data directory under a regular file, so creating it fails and
    // the log cannot open.
    service_.Start(0, nullptr);
    EXPECT_EQ(service_.Status().currentState, ServiceState::Running);
    // The expected path joins the unreachable directory and the log's file name.
    const std::string logPath = dir_.File("registry") + "/missing/" + Program().logFileName;
    EXPECT_EQ(eventLog_.entries,
              (std::vector<Entry>{Information("TermbridgeService in OnStart"),
                                  {EventType::Error, "Error: Debug NOT open: " + logPath + ": Not a directory"}}));
    EXPECT_FALSE(IsLogOpen());
}

// A log path the service cannot write (here a directory in its place) is never silent: the
// line goes to standard error as well, and the health summary carries it.
TEST_F(TermbridgeServiceTest, ALogThatCannotBeWrittenIsToldOnStandardErrorAndInTheHealth) {
    // A directory sits where the log file should be, so opening it fails with "Is a directory".
    const std::string logPath = dir_.File(Program().logFileName);
    std::filesystem::create_directory(logPath);
    ::testing::internal::CaptureStderr();
    service_.Start(0, nullptr);
    // Standard error is captured only around Start, where the failed open is reported.
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(service_.Status().currentState, ServiceState::Running);
    EXPECT_NE(errors.find("Error: Debug NOT open: " + logPath + ": Is a directory\n"), std::string::npos) << errors;
    // The same failure reason appears in the health summary's log part.
    const std::string summary = HealthSummary();
    EXPECT_NE(summary.find("; log: not writable, " + logPath + ": Is a directory;"), std::string::npos) << summary;
    service_.Stop();
}

}  // namespace
