// The running service and the signals an administrator (or a stray process) sends it: only
// the stop signals end it, and then through the stop sequence.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>
#include <string>

#include "common/program.h"
#include "service_process.h"
#include "support/test_env.h"

namespace {

class ServiceSignalsTest : public ::testing::Test {
protected:
    std::string LogFile() const { return dir_.File(Program().logFileName); }
    std::string Log() const { return ReadWholeFile(LogFile()); }
    // Generous: a signal that comes while the start still runs waits for the start to end, which
    // takes long on a loaded machine with the sanitizers.
    bool LogHas(const std::string& text) const {
        return WaitFor([&] { return Log().find(text) != std::string::npos; }, std::chrono::seconds(30));
    }
    // The stop sequence ran to its end: the last line of OnStop's order is there.
    void StopAndExpectStopSequence(ServiceProcess& service) {
        service.Signal(SIGTERM);
        EXPECT_EQ(service.WaitForExit(), 0);
        EXPECT_NE(Log().find("Closing the Timer Thread"), std::string::npos);
        EXPECT_NE(Log().find("StopMonitoring"), std::string::npos);
    }

    TempDataDir dir_{ProgramKind::Service};
};

TEST_F(ServiceSignalsTest, SignalsThatWouldEndTheProcessAreTakenAndItRunsOn) {
    ServiceProcess service({"-foreground"});
    ASSERT_TRUE(LogHas("Timer thread started"));
    int statusLines = 0;
    for (int signal : {SIGPIPE, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGRTMIN + 3}) {
        SCOPED_TRACE(strsignal(signal));
        service.Signal(signal);
        // The service still answers: SIGUSR1 writes one more status line.
        service.Signal(SIGUSR1);
        ++statusLines;
        ASSERT_TRUE(WaitFor([&] {
            const std::string log = Log();
            int found = 0;
            for (auto at = log.find("Status: pinpad link: "); at != std::string::npos;
                 at = log.find("Status: pinpad link: ", at + 1)) {
                ++found;
            }
            return found >= statusLines;
        }));
    }
    EXPECT_FALSE(service.WaitForExit(std::chrono::milliseconds(0)).has_value());
    StopAndExpectStopSequence(service);
}

TEST_F(ServiceSignalsTest, SigusrOneLogsTheHealthSummary) {
    ServiceProcess service({"-foreground"});
    ASSERT_TRUE(LogHas("Timer thread started"));
    service.Signal(SIGUSR1);
    // The defaults name no pinpad port: the link is down and says why; the rest of the summary
    // follows on the same line.
    ASSERT_TRUE(LogHas("Status: pinpad link: down, no pinpad port configured; printer: "));
    EXPECT_NE(Log().find("; remote control: port "), std::string::npos);
    // The defaults name no pinpad port, which is the one warning.
    EXPECT_NE(Log().find("; data directory: writable; configuration: 1 warning"), std::string::npos);
    StopAndExpectStopSequence(service);
}

// logrotate moves the file and sends SIGHUP: the service carries on in a new file, and a
// configuration changed meanwhile is read and judged.
TEST_F(ServiceSignalsTest, SighupReopensTheLogAndRereadsTheConfiguration) {
    ServiceProcess service({"-foreground"});
    ASSERT_TRUE(LogHas("Timer thread started"));
    std::filesystem::rename(LogFile(), LogFile() + ".rotated");
    // Replaced in one step: the serial thread reads the file when it starts, and a half-written
    // one would read as logging level 0 and silence the line below.
    const std::string config = dir_.File(Program().configFileName);
    WriteWholeFile(config + ".new", "LOGGING_LEVEL = \"1\"\r\n\r\nPRINTER_TYPE = \"99\"\r\n");
    std::filesystem::rename(config + ".new", config);
    service.Signal(SIGHUP);
    ASSERT_TRUE(LogHas("Info: SIGHUP received, log reopened, re-reading the configuration"))
        << Log() << "\n--- rotated:\n" << ReadWholeFile(LogFile() + ".rotated");
    EXPECT_TRUE(LogHas("Warning: PRINTER_TYPE 99 is not a known printer type (0-4)"));
    EXPECT_EQ(ReadWholeFile(LogFile() + ".rotated").find("SIGHUP"), std::string::npos);
    service.Signal(SIGUSR1);
    // The other one: no pinpad port.
    EXPECT_TRUE(LogHas("; configuration: 2 warnings"));
    StopAndExpectStopSequence(service);
}

}  // namespace
