// What the Windows service writes to the event log besides the framework's own entries: the
// health, which has no status text to go to, and the log's error and warning lines.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "config/log.h"
#include "host/host_parts.h"
#include "event_log.h"
#include "health_notice.h"
#include "journal_alerts.h"
#include "output/output_state.h"
#include "service_status_handle_win32.h"
#include "support/test_env.h"

namespace {

struct Entry {
    EventType type;
    std::string message;
};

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

// Stands for the handle of a service started by the manager; nothing is reported through it here.
class RunningUnderManager {
public:
    RunningUnderManager() { SetServiceStatusHandle(reinterpret_cast<SERVICE_STATUS_HANDLE>(1)); }
    ~RunningUnderManager() { SetServiceStatusHandle(nullptr); }
};

void SetPrinterAlive(int alive) { Output().printerStatus.PrinterOnEthernetAlive.store(alive); }

// One case: the health remembers what it reported last for the whole process.
TEST(ServiceEventEntries, HealthIsWrittenFirstAndWhenAnItemTurnsBadOrComesBack) {
    TempDataDir dir;
    RecordingEventLog eventLog;
    ReportHealth("in a console");
    EXPECT_TRUE(eventLog.entries.empty()) << "a console run has no service status";

    RunningUnderManager service;
    SetPrinterAlive(1);
    const struct {
        int printerAlive;
        const char* summary;
        bool written;
    } steps[] = {
        {1, "first", true},                    // the first check always
        {1, "same items, new ages", false},    // states change, the bad items do not
        {0, "printer gone", true},             // an item turned bad
        {0, "printer still gone", false},
        {1, "printer back", true},             // an item came back
    };
    for (const auto& step : steps) {
        SetPrinterAlive(step.printerAlive);
        const std::size_t before = eventLog.entries.size();
        ReportHealth(step.summary);
        ASSERT_EQ(eventLog.entries.size(), before + (step.written ? 1 : 0)) << step.summary;
        if (!step.written) continue;
        // The pinpad link is down in a test: a bad item makes every entry a warning.
        EXPECT_EQ(eventLog.entries.back().type, EventType::Warning);
        EXPECT_EQ(eventLog.entries.back().message, std::string("Health: ") + step.summary);
    }
}

TEST(ServiceEventEntries, LogAlertsReachTheEventLogOnlyUnderTheManager) {
    TempDataDir dir;
    ASSERT_EQ(OpenLogAtLevel(1), 0);
    RecordingEventLog eventLog;
    PassLogAlertsToJournal();
    LogMessage("Error: in a console");
    EXPECT_TRUE(eventLog.entries.empty());

    {
        RunningUnderManager service;
        PassLogAlertsToJournal();
        LogMessage("Error: Serial exception");
        LogMessage("Warning: LOG_MAX_SIZE is not a size");
        LogMessage("StartMonitoring");
    }
    SetLogAlertSink(nullptr);
    ASSERT_EQ(eventLog.entries.size(), 2u);
    EXPECT_EQ(eventLog.entries[0].type, EventType::Error);
    EXPECT_EQ(eventLog.entries[0].message, "Error: Serial exception");
    EXPECT_EQ(eventLog.entries[1].type, EventType::Warning);
    EXPECT_EQ(eventLog.entries[1].message, "Warning: LOG_MAX_SIZE is not a size");
}

}  // namespace
