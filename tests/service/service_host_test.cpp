// The built TermbridgeService as systemd runs it, serving a simulated pinpad on a pty and a
// cash register on its remote-control port, with a payment host on loopback.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/program.h"
#include "ecr_client.h"
#include "support/free_port.h"
#include "notify_receiver.h"
#include "pinpad_sim/sale_records.h"
#include "service_process.h"
#include "support/loopback_peers.h"
#include "support/loopback_tcp.h"
#include "support/pty_pair.h"  // PortsDir
#include "support/simulated_pinpad.h"
#include "support/test_env.h"

namespace {

constexpr int kComPort = 7;
// One watchdog period and a margin for a loaded machine.
constexpr auto kWatchdogWait = std::chrono::seconds(12);

// The scripted pinpad, serving sales against the payment host until the test ends.
SessionOptions PinpadSales(std::uint16_t paymentPort) {
    SessionOptions options;
    options.paymentPort = paymentPort;
    options.sales = 0;
    return options;
}

class ServiceHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteWholeFile(dir_.File(Program().configFileName),
                       "COM_PORT = \"7\"\r\nPRINTER_TYPE = \"4\"\r\nLOGGING_LEVEL = \"2\"\r\n");
    }

    std::unique_ptr<ServiceProcess> StartService(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> environment{"NOTIFY_SOCKET=" + systemd_.path(),
                                             "TERMBRIDGE_RC_PORT=" + std::to_string(rcPort_)};
        environment.insert(environment.end(), extra.begin(), extra.end());
        auto service = std::make_unique<ServiceProcess>(std::vector<std::string>{}, environment);
        EXPECT_EQ(systemd_.Next(), "STATUS=Start pending, check point 1");
        EXPECT_EQ(systemd_.Next(), "READY=1\nSTATUS=Running");
        return service;
    }

    void StopService(ServiceProcess& service) {
        service.Signal(SIGTERM);
        EXPECT_EQ(systemd_.Next(), "STOPPING=1\nSTATUS=Stop pending, check point 2");
        EXPECT_EQ(systemd_.Next(), "STATUS=Stopped");
        EXPECT_EQ(service.WaitForExit(), 0);
    }

    std::string PinpadLinkPath() const { return ports_.Path() + "/COM" + std::to_string(kComPort); }

    // SerialPortInitialized as the cash register sees it; -2 when the service does not answer.
    int LinkState() {
        ecr::LinkStatus status{};
        if (!linkClient_.IsConnected() && linkClient_.Connect("127.0.0.1", rcPort_) != ecr::EcrStatus::Ok) return -2;
        if (linkClient_.QueryLink(status) != ecr::EcrStatus::Ok) return -2;
        return status.serialPortInitialized;
    }

    // Asks about ten times a second, on one connection, so the log stays readable.
    bool WaitForLinkRunning(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        return WaitFor(
            [&] {
                if (LinkState() == 1) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return false;
            },
            deadline);
    }

    std::string Log() const { return dir_.LogText(); }
    ecr::EcrClient linkClient_;
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

    TempDataDir dir_{ProgramKind::Service};
    PortsDir ports_;
    NotifyReceiver systemd_;
    std::uint16_t rcPort_ = FreeTcpPort();
};

bool PortFree(std::uint16_t port) { return LoopbackListener(port).listening(); }

}  // namespace

TEST_F(ServiceHostTest, SellsThroughTheRemoteControlPortThenStopsInOrder) {
    FakePaymentHost paymentHost("APPROVED 00\r\n");
    const SimulatedPinpad pinpad(PinpadLinkPath(), PinpadSales(paymentHost.port()));
    auto service = StartService();
    ASSERT_TRUE(WaitForLinkRunning());

    ecr::EcrClient client(std::chrono::seconds(10));
    ASSERT_EQ(client.Connect("127.0.0.1", rcPort_), ecr::EcrStatus::Ok);
    ecr::StartAnswer started;
    ASSERT_EQ(client.StartTransaction({0x8810, 1250, "SVC-1", ""}, started), ecr::EcrStatus::Ok);
    EXPECT_TRUE(started.accepted) << started.text;
    ecr::PollAnswer result;
    ASSERT_TRUE(WaitFor([&] { return client.PollResult(result) == ecr::EcrStatus::Ok && result.finished; },
                        std::chrono::seconds(30)));
    const OfferedTransaction sale{0x8810, 1250, "SVC-1"};
    const Bytes block = ResultBlock(sale, true);
    EXPECT_EQ(Bytes(result.result.begin(), result.result.end()), block);
    // The ticket follows the result.
    std::vector<std::uint8_t> ticket;
    EXPECT_TRUE(WaitFor([&] { return client.GetLastTicket(ticket) == ecr::EcrStatus::Ok && !ticket.empty(); }));
    EXPECT_EQ(ticket, TicketRecords(sale, true));
    client.Close();

    StopService(*service);
    const std::string log = Log();
    const auto closing = log.find("Closing the Timer Thread");
    ASSERT_NE(closing, std::string::npos);
    EXPECT_LT(closing, log.find("StopMonitoring")) << "the watchdog ends before the link is stopped";
    EXPECT_TRUE(LogHas("Printer type = external ECR printer")) << "the cash register prints the ticket";
    EXPECT_TRUE(PortFree(rcPort_)) << "the remote-control port is free once the service has stopped";
}

TEST_F(ServiceHostTest, StartLogsEachStepOfTheStartSequence) {
    auto service = StartService();
    ASSERT_TRUE(WaitFor([&] { return LogHas("Timer thread started, id = "); }));
    const std::string log = Log();
    const char* steps[] = {"Ftd2xx.dll", "Printer thread ID = ", "StartMonitoring", "Remote control proces RUNNING OK",
                           "Serial thread started, id = ", "Timer thread started, id = "};
    std::size_t at = 0;
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        const auto found = log.find(step, at);
        ASSERT_NE(found, std::string::npos);
        at = found;
    }
    StopService(*service);
}

// Nobody on COM7 at first: the watchdog restarts the link every 5 seconds until the pinpad is
// there, and again after its line went away.
TEST_F(ServiceHostTest, WatchdogRestartsTheLinkWhenThePinpadComesBack) {
    FakePaymentHost paymentHost("APPROVED 00\r\n");
    auto service = StartService();
    ASSERT_TRUE(WaitFor([&] { return LogHas("Trying to restart the device"); }, kWatchdogWait));
    {
        const SimulatedPinpad pinpad(PinpadLinkPath(), PinpadSales(paymentHost.port()));
        ASSERT_TRUE(WaitForLinkRunning(kWatchdogWait));
    }
    // The pinpad's line is gone: the serial thread ends, the watchdog tries again.
    const int before = CountOf(Log(), "Trying to restart the device");
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "Trying to restart the device") > before; }, kWatchdogWait));
    const SimulatedPinpad again(PinpadLinkPath(), PinpadSales(paymentHost.port()));
    EXPECT_TRUE(WaitForLinkRunning(kWatchdogWait));
    EXPECT_TRUE(WaitFor([&] { return LogHas("Serial port working, no need to restart process"); }, kWatchdogWait));
    StopService(*service);
}

// systemd's status line tells a talking pinpad from one that went away, and every report is
// the watchdog's keep-alive as well when systemd watches.
TEST_F(ServiceHostTest, HealthReportsSayWhetherThePinpadTalks) {
    FakePaymentHost paymentHost("APPROVED 00\r\n");
    auto service = StartService({"WATCHDOG_USEC=30000000"});
    // The first report that satisfies the condition, within a few watchdog periods.
    auto reportWhere = [&](const std::function<bool(const std::string&)>& wanted) -> std::string {
        for (int i = 0; i < 4; ++i) {
            const auto report = systemd_.NextHealth(kWatchdogWait);
            if (!report) break;
            if (wanted(*report)) return *report;
        }
        return "";
    };
    const std::string prefix = "WATCHDOG=1\nSTATUS=Running; pinpad link: ";
    {
        const SimulatedPinpad pinpad(PinpadLinkPath(), PinpadSales(paymentHost.port()));
        ASSERT_TRUE(WaitForLinkRunning(kWatchdogWait));
        const std::string talking =
            reportWhere([&](const std::string& r) { return r.rfind(prefix + "talking, last frame ", 0) == 0; });
        ASSERT_FALSE(talking.empty());
        EXPECT_NE(talking.find("; remote control: port " + std::to_string(rcPort_) + " bound;"), std::string::npos)
            << talking;
    }
    const std::string gone = reportWhere([&](const std::string& r) {
        return r.rfind(prefix, 0) == 0 && r.find("pinpad link: talking") == std::string::npos;
    });
    EXPECT_FALSE(gone.empty()) << "still talking without a pinpad";
    StopService(*service);
}

// The package's defaults name no pinpad port: one line says so, health names it, and nothing
// is opened or logged again every 5 seconds. A hand edit with LF line ends then names the port:
// the link comes up and health's configuration item follows without a reload.
TEST_F(ServiceHostTest, NoPinpadPortIsSaidOnceAndAHandEditBringsTheLinkWithoutAReload) {
    WriteWholeFile(dir_.File(Program().configFileName), "COM_PORT = \"0\"\r\nPRINTER_TYPE = \"4\"\r\n"
                                                        "LOGGING_LEVEL = \"1\"\r\n");
    FakePaymentHost paymentHost("APPROVED 00\r\n");
    auto service = StartService();
    const std::string noPort = "pinpad link: down, no pinpad port configured;";
    for (int check = 0; check < 2; ++check) {
        const auto report = systemd_.NextHealth(kWatchdogWait);
        ASSERT_TRUE(report);
        EXPECT_NE(report->find(noPort), std::string::npos) << *report;
        EXPECT_NE(report->find("configuration: 1 warning;"), std::string::npos) << *report;
    }
    std::string log = Log();
    EXPECT_EQ(CountOf(log, "Info: no pinpad port configured (COM_PORT 0, no D2XX_NAME); the link starts once one "
                           "is set"),
              1);
    EXPECT_EQ(CountOf(log, "Serial exception"), 0) << log;
    EXPECT_EQ(CountOf(log, "Trying to restart the device"), 0) << log;

    const SimulatedPinpad pinpad(PinpadLinkPath(), PinpadSales(paymentHost.port()));
    WriteWholeFile(dir_.File(Program().configFileName), "COM_PORT = \"7\"\nPRINTER_TYPE = \"4\"\nLOGGING_LEVEL = \"1\"\n");
    ASSERT_TRUE(WaitForLinkRunning(kWatchdogWait));
    std::optional<std::string> report;
    ASSERT_TRUE(WaitFor([&] {
        report = systemd_.NextHealth(kWatchdogWait);
        return !report || report->find("configuration: no warnings;") != std::string::npos;
    }, 3 * kWatchdogWait));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->find(noPort), std::string::npos) << *report;
    EXPECT_FALSE(LogHas("SIGHUP"));
    StopService(*service);
}

TEST_F(ServiceHostTest, NoRestartWhileACashRegisterHoldsTheLinkStopped) {
    FakePaymentHost paymentHost("APPROVED 00\r\n");
    const SimulatedPinpad pinpad(PinpadLinkPath(), PinpadSales(paymentHost.port()));
    auto service = StartService();
    ASSERT_TRUE(WaitForLinkRunning());

    ecr::EcrClient client(std::chrono::seconds(15));
    ASSERT_EQ(client.Connect("127.0.0.1", rcPort_), ecr::EcrStatus::Ok);
    std::uint8_t status = 0xFF;
    ASSERT_EQ(client.StopLink(status), ecr::EcrStatus::Ok);
    ASSERT_TRUE(WaitFor([&] { return LogHas("Serial port k.o., but inside the config dialog, so no restarting"); },
                        kWatchdogWait));
    EXPECT_EQ(LinkState(), 0);
    EXPECT_FALSE(LogHas("Trying to restart the device"));

    ASSERT_EQ(client.StartLink(status), ecr::EcrStatus::Ok);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(WaitForLinkRunning());
    EXPECT_FALSE(LogHas("Trying to restart the device"));
    StopService(*service);
}

// The first instance owns the remote-control port and the pinpad; the second serves neither,
// and its watchdog leaves the link alone.
TEST_F(ServiceHostTest, ASecondInstanceStartsNoLink) {
    FakePaymentHost paymentHost("APPROVED 00\r\n");
    const SimulatedPinpad pinpad(PinpadLinkPath(), PinpadSales(paymentHost.port()));
    auto first = StartService();
    ASSERT_TRUE(WaitForLinkRunning());

    const std::string other = dir_.File("other");
    std::filesystem::create_directory(other);
    WriteWholeFile(other + "/registry", "USERDIR=" + other + "\n");
    WriteWholeFile(other + "/" + Program().configFileName, ReadWholeFile(dir_.File(Program().configFileName)));
    NotifyReceiver secondSystemd;
    ServiceProcess second({}, {"NOTIFY_SOCKET=" + secondSystemd.path(), "TERMBRIDGE_RC_PORT=" + std::to_string(rcPort_),
                               "TERMBRIDGE_REGISTRY=" + other + "/registry"});
    EXPECT_EQ(secondSystemd.Next(), "STATUS=Start pending, check point 1");
    EXPECT_EQ(secondSystemd.Next(), "READY=1\nSTATUS=Running");
    const std::string secondLog = other + "/" + Program().logFileName;
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(secondLog).find("Info: remote control port taken") != std::string::npos; },
                        kWatchdogWait));
    const std::string log = ReadWholeFile(secondLog);
    EXPECT_NE(log.find("Error: Bind failed!"), std::string::npos);
    EXPECT_EQ(CountOf(log, "Serial thread started"), 0);
    EXPECT_EQ(CountOf(log, "Trying to restart the device"), 0);
    EXPECT_EQ(LinkState(), 1) << "the first instance still serves the pinpad";
    // Its health says why it serves nothing.
    const auto health = secondSystemd.NextHealth(kWatchdogWait);
    ASSERT_TRUE(health.has_value());
    EXPECT_NE(health->find("; remote control: port " + std::to_string(rcPort_) + " taken by another instance;"),
              std::string::npos)
        << *health;

    second.Signal(SIGTERM);
    EXPECT_EQ(second.WaitForExit(), 0);
    StopService(*first);
}

namespace {

// One sale started by a cash register; true when its result came back approved.
bool SellThrough(std::uint16_t rcPort, const OfferedTransaction& sale) {
    ecr::EcrClient client(std::chrono::seconds(10));
    if (client.Connect("127.0.0.1", rcPort) != ecr::EcrStatus::Ok) return false;
    ecr::StartAnswer started;
    if (client.StartTransaction({sale.type, sale.amount, sale.reference, ""}, started) != ecr::EcrStatus::Ok ||
        !started.accepted) {
        return false;
    }
    ecr::PollAnswer result;
    if (!WaitFor([&] { return client.PollResult(result) == ecr::EcrStatus::Ok && result.finished; },
                 std::chrono::seconds(30))) {
        return false;
    }
    return Bytes(result.result.begin(), result.result.end()) == ResultBlock(sale, true);
}

}  // namespace

// The link goes down while the pinpad keeps asking, and stays down longer than the pinpad
// waits for an acknowledgement: the frames it sent meanwhile are not the next thread's.
TEST_F(ServiceHostTest, StopLinkAndStartLinkWhileThePinpadAsksThenASale) {
    FakePaymentHost paymentHost("APPROVED 00\r\n");
    const SimulatedPinpad pinpad(PinpadLinkPath(), PinpadSales(paymentHost.port()));
    auto service = StartService();
    ASSERT_TRUE(WaitForLinkRunning());

    ecr::EcrClient client(std::chrono::seconds(15));
    ASSERT_EQ(client.Connect("127.0.0.1", rcPort_), ecr::EcrStatus::Ok);
    std::uint8_t status = 0xFF;
    ASSERT_EQ(client.StopLink(status), ecr::EcrStatus::Ok);
    ASSERT_TRUE(WaitFor([&] { return LogHas("COM Port Stopping finished"); }, kWatchdogWait));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // how long the link is down
    ASSERT_EQ(client.StartLink(status), ecr::EcrStatus::Ok);
    ASSERT_TRUE(WaitForLinkRunning());

    EXPECT_TRUE(SellThrough(rcPort_, {0x8810, 1250, "AFTER-STOP"})) << Log();
    EXPECT_FALSE(pinpad.Done()) << pinpad.Result().error;
    EXPECT_EQ(CountOf(Log(), "JUNK character"), 0) << Log();
    StopService(*service);
}

// A serial thread stuck on a payment host that never answers is ended by force; start-link
// then opens the same port and serves the pinpad's next sale.
TEST_F(ServiceHostTest, StopLinkEndsAStuckThreadByForceAndStartLinkServesTheNextSale) {
    LoopbackListener silentPaymentHost;  // takes connections, never answers
    auto service = StartService();
    {
        const SimulatedPinpad pinpad(PinpadLinkPath(), PinpadSales(silentPaymentHost.port()));
        ASSERT_TRUE(WaitForLinkRunning(kWatchdogWait));
        ecr::EcrClient client(std::chrono::seconds(15));
        ASSERT_EQ(client.Connect("127.0.0.1", rcPort_), ecr::EcrStatus::Ok);
        ecr::StartAnswer started;
        ASSERT_EQ(client.StartTransaction({0x8810, 500, "STUCK", ""}, started), ecr::EcrStatus::Ok);
        ASSERT_TRUE(WaitFor([&] { return LogHas("Process Packet F"); }, std::chrono::seconds(20)));

        std::uint8_t status = 0xFF;
        ASSERT_EQ(client.StopLink(status), ecr::EcrStatus::Ok);
        ASSERT_TRUE(WaitFor([&] { return LogHas("COM Port Stopping finished"); }, std::chrono::seconds(15)));
        EXPECT_TRUE(LogHas("Error: Serial thread is stuck!"));
    }
    // The pinpad comes back on the same port while the given-up thread still waits.
    FakePaymentHost paymentHost("APPROVED 00\r\n");
    const SimulatedPinpad pinpad(PinpadLinkPath(), PinpadSales(paymentHost.port()));
    ecr::EcrClient client(std::chrono::seconds(15));
    ASSERT_EQ(client.Connect("127.0.0.1", rcPort_), ecr::EcrStatus::Ok);
    std::uint8_t status = 0xFF;
    ASSERT_EQ(client.StartLink(status), ecr::EcrStatus::Ok);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(WaitForLinkRunning());

    EXPECT_TRUE(SellThrough(rcPort_, {0x8810, 990, "AFTER-FORCE"})) << Log();
    EXPECT_FALSE(LogHas("Device or resource busy")) << Log();
    StopService(*service);
}
