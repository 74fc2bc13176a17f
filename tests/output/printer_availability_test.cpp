#include "output/printer_test.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "common/ui_hook.h"
#include "config/config_file.h"
#include "config/log.h"
#include "host/host.h"
#include "host/host_parts.h"
#include "output/output_state.h"
#include "output/printer_channel.h"
#include "output/printer_status.h"
#include "output/remote_host.h"
#include "support/test_env.h"
#include "devices/devices.h"
#include "support/pty_pair.h"
#include "support/free_port.h"
#include "support/loopback_tcp.h"

namespace {

// One status line change; green is true for dark green and false for dark red, the only two
// colours StatusLine accepts.
struct Status {
    std::string text;
    bool green;
};

// Equality and PrintTo let gtest compare whole vectors of Status and print failures as quoted text
// plus colour.
bool operator==(const Status& a, const Status& b) { return a.text == b.text && a.green == b.green; }
void PrintTo(const Status& s, std::ostream* out) { *out << "\"" << s.text << "\"" << (s.green ? " green" : " red"); }

// Compares all four fields, so a colour equal in RGB but differing in isDefault counts as
// different.
bool operator==(const StatusColour& a, const StatusColour& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.isDefault == b.isDefault;
}

// The desktop's printer status line, as the test thread sets it.
class StatusLine : public UiHook {
public:
    // Can be called from the printer test's own thread, so recording is done under the lock; any
    // colour other than dark green or dark red fails the running test.
    void SetPrinterStatus(const std::string& text, StatusColour colour) override {
        std::lock_guard<std::mutex> guard(lock_);
        EXPECT_TRUE(colour == kDarkGreen || colour == kDarkRed) << text;
        shown_.push_back({text, colour == kDarkGreen});
    }
    // Returns a copy taken under the lock so a caller can compare it while a test thread may still
    // be adding lines.
    std::vector<Status> shown() const {
        std::lock_guard<std::mutex> guard(lock_);
        return shown_;
    }

protected:
    // Mutable so the const readers can lock; protected so HoldingStatusLine guards its own
    // counters with the same mutex.
    mutable std::mutex lock_;
    std::vector<Status> shown_;
};

enum class Printer {
    Listening,        // network printer that accepts the connection
    NobodyListening,  // network printer that does not answer
    NoAddress,        // network printer without an address
    NoSettings,
    ComPortLine,      // COM port 7, a serial line that exists
    ComPortMissing,   // COM port 200, which does not exist
    FtdiDevice,       // FTDI device "TICKET PRINTER", attached
    FtdiMissing,      // FTDI device "GHOST", not attached
};

// Port 7 gets linked to the pseudo-terminal, while port 200 is never linked, so opening it fails.
constexpr int kLinePort = 7;
constexpr int kMissingPort = 200;

struct AvailabilityCase {
    const char* name;
    ProgramKind kind;
    PrinterKind printerType;
    Printer printer;
    // statusByte is the expected HostStatusByte and alive the expected PrinterOnEthernetAlive
    // after the test.
    std::uint8_t statusByte;
    int alive;
    std::vector<Status> statusLine;  // desktop only
    bool tested;                     // "Printer test thread starting" is logged
};

void PrintTo(const AvailabilityCase& c, std::ostream* out) { *out << c.name; }

const Status kNoPrinter{"No printer configured", false};
const Status kTesting{"Testing printer...", false};
const Status kAvailable{"Printer available", true};
const Status kNotAvailable{"Printer NOT available", false};
const Status kDefault{"Default Windows printer", true};

class PrinterFixture {
protected:
    // The fake library path is exported before any configuration or library load, and the hook is
    // set first so the very first status change is recorded.
    explicit PrinterFixture(ProgramKind kind) : dir_(kind) {
        SetUiHook(&statusLine_);
        setenv("TERMBRIDGE_D2XX_LIBRARY", FAKE_D2XX_LIBRARY, 1);
    }
    // The hook is cleared so no later test calls into this destroyed status line.
    ~PrinterFixture() {
        SetUiHook(nullptr);
        unsetenv("TERMBRIDGE_D2XX_LIBRARY");
    }

    void Configure(PrinterKind type, Printer printer) {
        // The configuration starts zeroed, so NoSettings leaves address, port, COM port and device
        // name all empty, and NoAddress sets only a port.
        HostConfig config{};
        config.loggingLevel = 1;
        config.printerType = static_cast<std::int32_t>(type);
        switch (printer) {
            case Printer::Listening:
                std::strcpy(config.printerIp, "127.0.0.1");
                config.printerPort = printer_.port();
                break;
            case Printer::NobodyListening:
                std::strcpy(config.printerIp, "127.0.0.1");
                // FreeTcpPort gives a port that nobody listens on, so the host's connect is
                // refused.
                config.printerPort = FreeTcpPort();
                break;
            case Printer::NoAddress:
                config.printerPort = 9100;
                break;
            case Printer::NoSettings:
                break;
            case Printer::ComPortLine:
                config.printerComPrnPort = kLinePort;
                // The port link makes the host's open of COM port 7 open the pseudo-terminal's
                // slave side.
                ports_.LinkPort(kLinePort, line_.SlavePath());
                break;
            case Printer::ComPortMissing:
                config.printerComPrnPort = kMissingPort;
                break;
            case Printer::FtdiDevice:
                std::strcpy(config.printerD2xxDeviceName, "TICKET PRINTER");
                // The device name is linked to the same pseudo-terminal slave under the directory
                // named by FAKE_D2XX_DEVICES.
                ftdiDevices_.Link("TICKET PRINTER", line_.SlavePath());
                break;
            case Printer::FtdiMissing:
                std::strcpy(config.printerD2xxDeviceName, "GHOST");
                break;
        }
        // The configuration is set, then written, and only then is the log opened, each step
        // asserted to return 0.
        SetHostConfig(config);
        ASSERT_EQ(WriteConfiguration(), 0);
        ASSERT_EQ(OpenLog(), 0);
        // Start-up loads the printer's FTDI library once.
        if (PrinterD2xx().library == nullptr) {
            ASSERT_EQ(PrinterD2xx().LoadD2xx(), 0);
        }
    }

    TempDataDir dir_;
    StatusLine statusLine_;
    LoopbackListener printer_;
    PtyPair line_;
    PortsDir ports_;
    DeviceLinkDir ftdiDevices_{"FAKE_D2XX_DEVICES"};
};

class PrinterAvailabilityTest : public PrinterFixture, public ::testing::TestWithParam<AvailabilityCase> {
protected:
    // GetParam is already usable here, so the data directory is made for the case's program kind.
    PrinterAvailabilityTest() : PrinterFixture(GetParam().kind) {}
};

}  // namespace

TEST_P(PrinterAvailabilityTest, TestPublishesTheAnswer) {
    const AvailabilityCase& c = GetParam();
    // PrinterTestThread is called directly, so the test runs to its end on the test thread before
    // anything is checked.
    Configure(c.printerType, c.printer);
    EXPECT_EQ(PrinterTestThread(Output()), 0);

    EXPECT_EQ(HostStatusByte(Output()), c.statusByte);
    EXPECT_EQ(Output().printerStatus.PrinterOnEthernetAlive.load(), c.alive);
    // A service never shows status lines, so its expected list is empty whatever the case holds.
    EXPECT_EQ(statusLine_.shown(), c.kind == ProgramKind::Desktop ? c.statusLine : std::vector<Status>{});

    const std::string log = dir_.LogText();
    EXPECT_EQ(log.find("Printer test thread starting") != std::string::npos, c.tested);
    // The service reports its verdict only when it actually tested.
    if (c.tested || c.kind == ProgramKind::Desktop) {
        // The desktop default-printer case is never tested but still has alive 1, so it must log
        // "Printer AVAILABLE".
        EXPECT_NE(log.find(c.alive == 1 ? "Printer AVAILABLE \r\n" : "Printer NOT AVAILABLE \r\n"),
                  std::string::npos);
    } else {
        EXPECT_EQ(log.find("AVAILABLE"), std::string::npos);
    }
    EXPECT_NE(log.find("Printer test thread ending \r\n"), std::string::npos);
    // Only the two setups with an address may lead to a network connect attempt.
    if (c.printer != Printer::NobodyListening && c.printer != Printer::Listening) {
        EXPECT_EQ(log.find("ConnectRemoteHost"), std::string::npos) << "no network connect attempt";
    }
    // Every path through the test, passing or failing, must close the COM port and the FTDI handle
    // it opened.
    EXPECT_FALSE(PrinterSerialPort().IsOpen()) << "a test leaves no port open";
    EXPECT_EQ(PrinterD2xx().handle, nullptr) << "a test leaves no device open";
    // The host's connection waits in the listener's queue, so it can be accepted after the test;
    // an empty read shows the host closed it without writing.
    if (c.printer == Printer::Listening && c.alive == 1 && c.tested) {
        ScopedSocket connection = printer_.Accept();
        ASSERT_TRUE(connection.valid());
        EXPECT_EQ(ReadUntilClosed(connection.get()), "") << "nothing is ever sent to the printer";
        EXPECT_NE(log.find("Printer connected OK"), std::string::npos);
        EXPECT_NE(log.find("PrinterDisconnect returns 0"), std::string::npos);
    }
    if (c.printer == Printer::NobodyListening) {
        EXPECT_NE(log.find("Error connecting the printer"), std::string::npos);
    }
}

// Printer available adds 0x80 to the byte: desktop 0xF0 against 0x70, service 0xD0 against 0x50;
// ServiceExternalEcr has 0x04 more, 0xD4, while the desktop treats ExternalEcr as not available,
// 0x70.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PrinterAvailabilityTest,
    ::testing::Values(
        AvailabilityCase{"DesktopNone", ProgramKind::Desktop, PrinterKind::None, Printer::NoSettings, 0x70, 0,
                         {kNoPrinter, kTesting, kNotAvailable}, true},
        AvailabilityCase{"DesktopDefaultPrinter", ProgramKind::Desktop, PrinterKind::WindowsDefault,
                         Printer::NoSettings, 0xF0, 1, {kDefault}, false},
        AvailabilityCase{"DesktopComPortWithoutPortOrDevice", ProgramKind::Desktop, PrinterKind::ComPort,
                         Printer::NoSettings, 0x70, 0, {kTesting, kNotAvailable}, true},
        AvailabilityCase{"DesktopEthernetAnswering", ProgramKind::Desktop, PrinterKind::Ethernet,
                         Printer::Listening, 0xF0, 1, {kTesting, kAvailable}, true},
        AvailabilityCase{"DesktopEthernetSilent", ProgramKind::Desktop, PrinterKind::Ethernet,
                         Printer::NobodyListening, 0x70, 0, {kTesting, kNotAvailable}, true},
        AvailabilityCase{"DesktopEthernetWithoutAddress", ProgramKind::Desktop, PrinterKind::Ethernet,
                         Printer::NoAddress, 0x70, 0, {kTesting, kNotAvailable}, true},
        AvailabilityCase{"DesktopExternalEcrIsUnknown", ProgramKind::Desktop, PrinterKind::ExternalEcr,
                         Printer::Listening, 0x70, 0, {kTesting, kNotAvailable}, true},
        AvailabilityCase{"DesktopComPortLine", ProgramKind::Desktop, PrinterKind::ComPort, Printer::ComPortLine,
                         0xF0, 1, {kTesting, kAvailable}, true},
        AvailabilityCase{"DesktopComPortMissing", ProgramKind::Desktop, PrinterKind::ComPort,
                         Printer::ComPortMissing, 0x70, 0, {kTesting, kNotAvailable}, true},
        AvailabilityCase{"DesktopFtdiDevice", ProgramKind::Desktop, PrinterKind::ComPort, Printer::FtdiDevice, 0xF0,
                         1, {kTesting, kAvailable}, true},
        AvailabilityCase{"DesktopFtdiMissing", ProgramKind::Desktop, PrinterKind::ComPort, Printer::FtdiMissing,
                         0x70, 0, {kTesting, kNotAvailable}, true},
        AvailabilityCase{"ServiceComPortLine", ProgramKind::Service, PrinterKind::ComPort, Printer::ComPortLine,
                         0xD0, 1, {}, true},
        AvailabilityCase{"ServiceComPortMissing", ProgramKind::Service, PrinterKind::ComPort,
                         Printer::ComPortMissing, 0x50, 0, {}, true},
        AvailabilityCase{"ServiceFtdiDevice", ProgramKind::Service, PrinterKind::ComPort, Printer::FtdiDevice, 0xD0,
                         1, {}, true},
        AvailabilityCase{"ServiceFtdiMissing", ProgramKind::Service, PrinterKind::ComPort, Printer::FtdiMissing,
                         0x50, 0, {}, true},
        AvailabilityCase{"ServiceNone", ProgramKind::Service, PrinterKind::None, Printer::NoSettings, 0x50, 0, {},
                         true},
        AvailabilityCase{"ServiceDefaultPrinter", ProgramKind::Service, PrinterKind::WindowsDefault,
                         Printer::NoSettings, 0xD0, 1, {}, false},
        AvailabilityCase{"ServiceComPortWithoutPortOrDevice", ProgramKind::Service, PrinterKind::ComPort,
                         Printer::NoSettings, 0x50, 0, {}, true},
        AvailabilityCase{"ServiceEthernetAnswering", ProgramKind::Service, PrinterKind::Ethernet,
                         Printer::Listening, 0xD0, 1, {}, true},
        AvailabilityCase{"ServiceEthernetSilent", ProgramKind::Service, PrinterKind::Ethernet,
                         Printer::NobodyListening, 0x50, 0, {}, true},
        AvailabilityCase{"ServiceEthernetWithoutAddress", ProgramKind::Service, PrinterKind::Ethernet,
                         Printer::NoAddress, 0x50, 0, {}, true},
        AvailabilityCase{"ServiceExternalEcr", ProgramKind::Service, PrinterKind::ExternalEcr, Printer::Listening,
                         0xD4, 1, {}, false}),
    [](const ::testing::TestParamInfo<AvailabilityCase>& row) { return std::string(row.param.name); });

namespace {

class ServicePrinterTest : public PrinterFixture, public ::testing::Test {
protected:
    ServicePrinterTest() : PrinterFixture(ProgramKind::Service) {}
};

}  // namespace

// The host state stays between the three runs: ExternalEcr gives 0xD4, a failed network test
// clears only 0x80 for 0x54 and keeps 0x04, and only kind None brings it back to 0x50.
TEST_F(ServicePrinterTest, ExternalEcrBitIsClearedOnlyByAKindOfNone) {
    Configure(PrinterKind::ExternalEcr, Printer::NoSettings);
    PrinterTestThread(Output());
    EXPECT_EQ(HostStatusByte(Output()), 0xD4);

    Configure(PrinterKind::Ethernet, Printer::NobodyListening);
    PrinterTestThread(Output());
    EXPECT_EQ(HostStatusByte(Output()), 0x54) << "a failed test clears only the printer bit";

    Configure(PrinterKind::None, Printer::NoSettings);
    PrinterTestThread(Output());
    EXPECT_EQ(HostStatusByte(Output()), 0x50);
}

// With both a COM port and a device name set the channel is COM; setting the port to 0 makes the
// same configuration choose D2xx, and each choice is logged.
TEST_F(ServicePrinterTest, ComPortSettingWinsOverTheFtdiDevice) {
    HostConfig config{};
    config.loggingLevel = 1;
    config.printerType = static_cast<std::int32_t>(PrinterKind::ComPort);
    config.printerComPrnPort = 7;
    std::strcpy(config.printerD2xxDeviceName, "TICKET PRINTER");
    SetHostConfig(config);
    ASSERT_EQ(WriteConfiguration(), 0);
    ASSERT_EQ(OpenLog(), 0);
    EXPECT_EQ(GetPrinterChannel(), PrinterChannel::Com);
    EXPECT_NE(dir_.LogText().find("Printer CNF indicating COM PRINTER"), std::string::npos);

    config.printerComPrnPort = 0;
    SetHostConfig(config);
    ASSERT_EQ(WriteConfiguration(), 0);
    EXPECT_EQ(GetPrinterChannel(), PrinterChannel::D2xx);
    EXPECT_NE(dir_.LogText().find("Printer CNF indicating D2XX PRINTER"), std::string::npos);
}

TEST_F(ServicePrinterTest, ComPrinterIsOpenedAt19200AndClosedAgain) {
    Configure(PrinterKind::ComPort, Printer::ComPortLine);
    const PrinterChannel channel = GetPrinterChannel();
    ASSERT_EQ(channel, PrinterChannel::Com);
    ASSERT_EQ(PrinterConnect(Output(), channel), 0);
    termios settings{};
    // The settings are read from the slave side of the pseudo-terminal the host opened through the
    // port link: 19200 baud, 8 data bits, no parity, and CSTOPB clear for one stop bit.
    ASSERT_EQ(tcgetattr(line_.Slave(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), B19200);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB), 0u);

    EXPECT_EQ(PrinterDisconnect(Output(), channel), 0);
    EXPECT_FALSE(PrinterSerialPort().IsOpen());
    // Fifty quiet milliseconds with nothing read show that connect and disconnect wrote no bytes
    // to the line.
    EXPECT_TRUE(line_.ReadUntilQuiet(std::chrono::milliseconds(50)).empty()) << "nothing is sent to the printer";
    const std::string log = dir_.LogText();
    for (const char* line : {"Trying to open COM port printer at 7 ", "Printer COM port 7 open ", "Port 7 OPEN "}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// Port 200 has no link, so connect fails with -1, logs the error and leaves no port open.
TEST_F(ServicePrinterTest, MissingComPortIsReportedAndNotKept) {
    Configure(PrinterKind::ComPort, Printer::ComPortMissing);
    EXPECT_EQ(PrinterConnect(Output(), GetPrinterChannel()), -1);
    EXPECT_FALSE(PrinterSerialPort().IsOpen());
    EXPECT_NE(dir_.LogText().find("Error opening printer COM port \r\n"), std::string::npos);
}

TEST_F(ServicePrinterTest, FtdiPrinterIsSetUpInOrder) {
    // The fake library writes its call log only while this variable is set, so it is exported
    // before Configure loads the library and removed after the test.
    setenv("FAKE_D2XX_CALL_LOG", dir_.File("d2xx_calls").c_str(), 1);
    Configure(PrinterKind::ComPort, Printer::FtdiDevice);
    PrinterTestThread(Output());
    unsetenv("FAKE_D2XX_CALL_LOG");
    EXPECT_EQ(Output().printerStatus.PrinterOnEthernetAlive.load(), 1);
    const std::string calls = ReadWholeFile(dir_.File("d2xx_calls"));
    // The calls must appear as one unbroken run in exactly this order, ending with FT_Close.
    EXPECT_NE(calls.find("FT_OpenEx TICKET PRINTER\nFT_SetBaudRate 19200\nFT_SetDataCharacteristics 8 0 0\n"
                         "FT_ResetDevice\nFT_Purge 1\nFT_ResetDevice\nFT_SetTimeouts 10000 10000\nFT_Close\n"),
              std::string::npos)
        << calls;
    const std::string log = dir_.LogText();
    for (const char* line : {"Trying to open D2XX device TICKET PRINTER ", "Device TICKET PRINTER open ok ",
                             "open D2XX device TICKET PRINTER "}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// "GHOST" has no device link, so the fake library cannot open it and connect returns -1.
TEST_F(ServicePrinterTest, MissingFtdiDeviceIsReported) {
    Configure(PrinterKind::ComPort, Printer::FtdiMissing);
    EXPECT_EQ(PrinterConnect(Output(), GetPrinterChannel()), -1);
    EXPECT_NE(dir_.LogText().find("Error: open D2XX device GHOST FAILED \r\n"), std::string::npos);
}

// With no address no socket exists, so an Ethernet disconnect returns -1, while the None channel
// returns 0.
TEST_F(ServicePrinterTest, DisconnectWithoutAPrinterSocketFails) {
    Configure(PrinterKind::Ethernet, Printer::NoAddress);
    EXPECT_EQ(PrinterDisconnect(Output(), PrinterChannel::Ethernet), -1);
    EXPECT_NE(dir_.LogText().find("PrinterDisconnect returns -1"), std::string::npos);
    EXPECT_EQ(PrinterDisconnect(Output(), PrinterChannel::None), 0);
}

// Two tests are started, and only the first writes its thread id; both must finish, so the ending
// line appears twice.
TEST_F(ServicePrinterTest, StartedTestLogsItsThreadIdUnlessAskedNotTo) {
    Configure(PrinterKind::WindowsDefault, Printer::NoSettings);
    StartPrinterTest(Output());
    StartPrinterTest(Output(), ThreadIdLine::Skip);
    ASSERT_TRUE(WaitFor([] { return PrinterTestsRunning(Output()) == 0; }));
    EXPECT_EQ(CountOf(dir_.LogText(), "Printer thread ID = "), 1);
    EXPECT_EQ(CountOf(dir_.LogText(), "Printer test thread ending"), 2);
}

namespace {

// Holds the first test inside its connect phase until the test lets it go, and counts
// how many tests are inside at once.
class HoldingStatusLine : public StatusLine {
public:
    // The base records the line under its own lock, which is released before the lock is taken
    // again here, since std::mutex cannot be locked twice by one thread. A "Testing" line counts
    // one more test inside and blocks it until Release; any other line is taken as that test's
    // verdict and counts it out.
    void SetPrinterStatus(const std::string& text, StatusColour colour) override {
        StatusLine::SetPrinterStatus(text, colour);
        std::unique_lock<std::mutex> guard(lock_);
        if (text == kTesting.text) {
            maxInside_ = std::max(maxInside_, ++inside_);
            ++entered_;
            changed_.notify_all();
            // The wait gives up the lock while blocked, so the other readers and later status
            // calls can still proceed.
            changed_.wait(guard, [this] { return released_; });
        } else {
            --inside_;
        }
    }
    int entered() const {
        std::lock_guard<std::mutex> guard(lock_);
        return entered_;
    }
    int maxInside() const {
        std::lock_guard<std::mutex> guard(lock_);
        return maxInside_;
    }
    // Once released, every later "Testing" line passes without waiting, so the second test in a
    // pair is never held.
    void Release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::condition_variable changed_;
    int inside_ = 0;
    int maxInside_ = 0;
    int entered_ = 0;
    bool released_ = false;
};

class DesktopPrinterTest : public PrinterFixture, public ::testing::Test {
protected:
    // holding_ replaces the base status line as the hook. The destructor releases any held test
    // and waits for all of them before holding_ and the base are destroyed.
    DesktopPrinterTest() : PrinterFixture(ProgramKind::Desktop) { SetUiHook(&holding_); }
    ~DesktopPrinterTest() override {
        holding_.Release();
        WaitFor([] { return PrinterTestsRunning(Output()) == 0; });
    }
    HoldingStatusLine holding_;
};

}  // namespace

// Both tests are started back to back, but the second must not reach its "Testing" line within 300
// ms while the first is held.
TEST_F(DesktopPrinterTest, TwoTestsStartedTogetherRunOneAfterTheOther) {
    Configure(PrinterKind::Ethernet, Printer::Listening);
    StartPrinterTest(Output(), ThreadIdLine::Skip);
    StartPrinterTest(Output(), ThreadIdLine::Skip);
    ASSERT_TRUE(WaitFor([this] { return holding_.entered() == 1; }));
    // While the first one is held, the second one must not get in.
    EXPECT_FALSE(WaitFor([this] { return holding_.entered() == 2; }, std::chrono::milliseconds(300)));
    holding_.Release();
    ASSERT_TRUE(WaitFor([] { return PrinterTestsRunning(Output()) == 0; }));

    // maxInside of 1 and the order of the shown lines prove the two tests never overlapped.
    EXPECT_EQ(holding_.maxInside(), 1);
    EXPECT_EQ(holding_.shown(), (std::vector<Status>{kTesting, kAvailable, kTesting, kAvailable}));
    const std::string log = dir_.LogText();
    const auto firstEnd = log.find("Printer test thread ending");
    // rfind finds the last start, which is the second test's, and it must come after the first
    // test's ending.
    const auto secondStart = log.rfind("Printer test thread starting");
    ASSERT_NE(firstEnd, std::string::npos);
    ASSERT_NE(secondStart, std::string::npos);
    EXPECT_LT(firstEnd, secondStart);
    EXPECT_EQ(HostStatusByte(Output()), 0xF0);
}

TEST_F(DesktopPrinterTest, HostWaitsForItsPrinterTestsBeforeItGoes) {
    // The host exists before Configure and the test start, so the test thread runs on this host's
    // state.
    auto host = std::make_unique<Host>();
    Configure(PrinterKind::Ethernet, Printer::Listening);
    StartPrinterTest(Output(), ThreadIdLine::Skip);
    const bool entered = WaitFor([this] { return holding_.entered() == 1; });
    std::atomic<bool> gone{false};
    std::thread ending([&] {
        // The reset runs in a second thread because the host's destructor has to wait for the held
        // test, and would block the test thread forever.
        host.reset();
        gone.store(true);
    });
    // Within 300 ms the destructor must not have finished while the test is still held; only after
    // the release can the join return.
    const bool goneWhileHeld = WaitFor([&] { return gone.load(); }, std::chrono::milliseconds(300));
    holding_.Release();
    ending.join();

    EXPECT_TRUE(entered);
    EXPECT_FALSE(goneWhileHeld) << "the test thread still uses the host's state";
    EXPECT_EQ(CountOf(dir_.LogText(), "Printer test thread ending"), 1);
}
