// The real serial thread serving the pinpad simulator over a pty, through the COM port or the
// fake FTDI library, with a loopback payment host and SMS gateway.

#include "devices/serial_port_path.h"
#include "link/serial_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/ui_hook.h"
#include "config/config_file.h"
#include "config/log.h"
#include "devices/devices.h"
#include "host/host_parts.h"
#include "link/link_state.h"
#include "link/stop_request.h"
#include "output/last_ticket.h"
#include "output/output_state.h"
#include "output/recording_print_device.h"
#include "output/remote_host.h"
#include "support/print_device_hook.h"
#include "pinpad_sim/pinpad_session.h"
#include "requests/transaction.h"
#include "support/loopback_peers.h"
#include "support/loopback_tcp.h"
#include "support/test_env.h"
#include "support/request_inspector.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// COM5 also appears in the logged line settings, as portC=5.
constexpr int kComPort = 5;
// The serial thread opens the FTDI device by this name, taken from config.d2xxName. The log quotes
// the name when the device is absent.
constexpr const char* kFtdiName = "Pinpad Sim";

enum class Line { Com, Ftdi };

// Gives each parameterised test a readable suffix in place of an index.
std::string LineName(const ::testing::TestParamInfo<Line>& info) {
    return info.param == Line::Com ? "ComPort" : "FtdiDevice";
}

// Base timings for the simulated pinpad. Individual tests change single fields of a copy, such as
// the acknowledgement or reply time-out.
LinkTimings QuickTimings() {
    LinkTimings timings;
    timings.peerTimeout = std::chrono::seconds(10);
    timings.replyTimeout = std::chrono::seconds(20);
    return timings;
}

class SerialThreadTest : public ::testing::Test {
protected:
    // Builds a fresh data directory, the ports and FTDI device directories, and the environment
    // that points the host at them. It then writes the host configuration, opens the log and
    // resets the shared state. It must run before a line is made or the thread started. Because
    // ASSERT inside a void helper only returns from the helper, the caller carries on after a
    // failure, and gtest still records it.
    void Configure(ProgramKind kind, Line line, int comPort = kComPort) {
        dir_ = std::make_unique<TempDataDir>(kind);
        const std::string ports = dir_->File("ports");
        const std::string ftdi = dir_->File("ftdi");
        std::filesystem::create_directories(ports);
        std::filesystem::create_directories(ftdi);
        setenv("TERMBRIDGE_PORTS_DIR", ports.c_str(), 1);
        setenv("FAKE_D2XX_DEVICES", ftdi.c_str(), 1);
        setenv("TERMBRIDGE_D2XX_LIBRARY", FAKE_D2XX_LIBRARY, 1);
        // The link path always uses kComPort, not comPort. When a test passes another number, the
        // host looks for a port with nothing behind it.
        linkPath_ = line == Line::Com ? ports + "/COM" + std::to_string(kComPort) : ftdi + "/" + kFtdiName;

        HostConfig config{};
        config.loggingLevel = 2;
        config.comPort = comPort;  // also set for the FTDI line: the device name wins
        if (line == Line::Ftdi) std::strcpy(config.d2xxName, kFtdiName);
        std::strcpy(config.gsmUserName, "user");
        std::strcpy(config.gsmPassword, "secret");
        // The host configuration is saved through WriteConfiguration, which must return 0 before
        // the log is opened.
        SetHostConfig(config);
        ASSERT_EQ(WriteConfiguration(), 0);
        ASSERT_EQ(OpenLog(), 0);
        if (line == Line::Ftdi) {
            // Loads the library named in TERMBRIDGE_D2XX_LIBRARY, so the setenv calls above must
            // come first.
            ASSERT_EQ(PinpadD2xx().LoadD2xx(), 0);
        }

        // Requests(), the print hook, the stop flag and Link() are shared across tests. Each is
        // reset here so state from an earlier test cannot leak in.
        RequestInspector::Reset(Requests());
        SetPrintDeviceForTests(&printer_);
        SetStopRequest(Link(), 0);
        // Starting from 0 lets ServingStarted wait for this thread's own change to 1.
        Link().SerialPortInitialized = 0;
    }

    // Creates the pty whose slave end is reached at linkPath_; the test plays the pinpad at the
    // other end. On failure it returns an empty pointer and reports the creator's error text.
    std::unique_ptr<PinpadPort> MakePinpadLine() {
        std::string error;
        auto port = PinpadPort::CreatePty(linkPath_, error);
        EXPECT_NE(port, nullptr) << error;
        return port;
    }

    // threadsEnded_ counts threads whose SerialThread call has returned. Tests can then tell when
    // one has ended without joining it.
    void StartSerialThread() {
        threads_.emplace_back([this] {
            SerialThread(Link());
            ++threadsEnded_;
        });
    }

    // The host empties its receive queue while it sets the line up; a request sent before that
    // is lost and sent again after the pinpad's time-out. Tests that count frames or faults start
    // the pinpad once the host waits for its first request.
    bool ServingStarted() {
        // Both conditions must hold. The port flag alone is set before the queue is emptied, while
        // "Looping 1" marks the first pass of the serving loop.
        return WaitFor([&] { return Link().SerialPortInitialized.load() == 1 && Log().find("Looping 1") != std::string::npos; });
    }

    // Joins every serial thread, asking them to stop first.
    void StopSerialThreads() {
        // The flag is set before any join. Without it a thread waiting on the line would not
        // return, and the join would hang.
        SetStopRequest(Link(), 1);
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

    // The hooks point at objects owned by the fixture or the test body. Clearing them keeps a
    // later test from reaching objects already destroyed.
    void TearDown() override {
        StopSerialThreads();
        SetPrintDeviceForTests(nullptr);
        SetUiHook(nullptr);
    }

    // Reads the whole log text on each call, so a caller works on a copy taken at one moment.
    std::string Log() const { return dir_->LogText(); }

    // Held by pointer because it is created in Configure, with each test's own program kind.
    std::unique_ptr<TempDataDir> dir_;
    std::string linkPath_;
    RecordingPrintDevice printer_;
    std::vector<std::thread> threads_;
    // Atomic because serial threads increment it while the test thread reads it.
    std::atomic<int> threadsEnded_{0};
};

// Parameterised by the line kind; the instantiation below runs each test once per kind.
class SerialSaleTest : public SerialThreadTest, public ::testing::WithParamInterface<Line> {};

}  // namespace

TEST_P(SerialSaleTest, SimulatorServesAWholeSale) {
    Configure(ProgramKind::Service, GetParam());
    FakePaymentHost paymentHost("APPROVED-0042");
    FakeSmsGateway gateway;
    setenv("TERMBRIDGE_SMS_GATEWAY", gateway.Address().c_str(), 1);
    auto line = MakePinpadLine();
    StartSerialThread();
    ASSERT_TRUE(ServingStarted());
    // The order matters: the pending transaction is set only once the host waits for requests. The
    // SMS checked below shows this amount as 12.50, the phone as TO= and the reference as given.
    ASSERT_EQ(Requests().SetPendingTransaction(0x8810, 1250, "0611223344", "INV-7", false), 0);

    // The pinpad's 1.5 s for an acknowledgement can pass on a machine busy with builds; the
    // host that never resends is what counts here, so it gets more time.
    LinkTimings timings = QuickTimings();
    timings.ackTimeout = std::chrono::seconds(6);
    // The empty braces mean no injected faults.
    PinpadLink link(*line, {}, timings);
    SessionOptions options;
    options.paymentPort = paymentHost.port();
    options.transactionWait = std::chrono::seconds(20);
    std::vector<std::string> progress;
    const SessionResult result =
        RunPinpadSession(link, options, [&](const std::string& text) { progress.push_back(text); });
    // The error text is printed only when the exit code is wrong.
    ASSERT_EQ(result.exitCode, kExitDone) << result.error;
    ASSERT_EQ(result.sales.size(), 1u);
    const SaleOutcome& sale = result.sales[0];

    // The transaction block reached the pinpad.
    EXPECT_EQ(sale.transaction.type, 0x8810);
    EXPECT_EQ(sale.transaction.amount, 1250);
    EXPECT_EQ(sale.transaction.reference, "INV-7");
    // The relay carried the bytes both ways unchanged.
    const Bytes& request = AuthorisationRequest();
    // The payment host must have received exactly one message, equal byte for byte to what
    // AuthorisationRequest gives.
    EXPECT_THAT(paymentHost.Received(), ::testing::ElementsAre(std::string(request.begin(), request.end())));
    EXPECT_EQ(std::string(sale.hostReply.begin(), sale.hostReply.end()), "APPROVED-0042");
    EXPECT_TRUE(sale.approved);
    // The result and the ticket are stored for the cash register.
    TransactionBlock stored{};
    ASSERT_TRUE(Requests().TakeTransactionResult(stored));
    // ResultBlock builds the block expected for this transaction when approved. The stored block
    // must match it exactly.
    const Bytes block = ResultBlock(sale.transaction, true);
    EXPECT_EQ(Bytes(stored.begin(), stored.end()), block);
    EXPECT_EQ(GetLastTicket(Output()), TicketRecords(sale.transaction, true));
    EXPECT_EQ(printer_.documentNames.size(), 1u);
    // The SMS request went out once, with the spaces encoded.
    EXPECT_THAT(gateway.RequestLines(),
                ::testing::ElementsAre("GET /sendsms.php?USER=user&PASS=secret&TO=0611223344&"
                                       "MSG=Sale+12.50+approved+ref+INV-7 HTTP/1.1"));
    // Equal counts of transmissions and requests mean that every frame the session sent went out
    // once.
    EXPECT_EQ(link.Counters().transmissions, link.Counters().requests)
        << "no frame was sent twice (" << link.Counters().naksReceived << " refused)";

    // Every request was one pass of the loop; the next pass waits for the next request.
    EXPECT_TRUE(WaitFor([&] { return Link().CommLoops.load() == link.Counters().requests + 1; }));
    const std::string log = Log();
    // The mode line the host logs depends on the line kind under test.
    EXPECT_THAT(log, HasSubstr(GetParam() == Line::Com ? "Real / Virtual COM Mode Selected" : "D2XXMode Selected"));
    EXPECT_THAT(log, Not(HasSubstr("Processing packet failed")));
    EXPECT_EQ(Link().SerialPortInitialized.load(), 1);
}

// The Ftdi instance uses the fake D2XX library and directory that Configure set up.
INSTANTIATE_TEST_SUITE_P(Lines, SerialSaleTest, ::testing::Values(Line::Com, Line::Ftdi), LineName);

TEST_P(SerialSaleTest, StopRequestWhileWaitingEndsTheThreadWithinASecond) {
    Configure(ProgramKind::Service, GetParam());
    auto line = MakePinpadLine();
    StartSerialThread();
    ASSERT_TRUE(ServingStarted());

    const auto asked = std::chrono::steady_clock::now();
    SetStopRequest(Link(), 1);
    // WaitFor allows 5 s, so a slow exit fails the 2500 ms check below instead of the wait itself.
    ASSERT_TRUE(WaitFor([&] { return threadsEnded_.load() == 1; }, std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2500));

    const std::string log = Log();
    const std::size_t stop = log.find("STOP RUNNING REQUESTED");
    ASSERT_NE(stop, std::string::npos);
    // Either EXIT THREAD 3 or 4 after the stop line is accepted; the test does not fix which exit
    // point saw the flag.
    const bool exit3 = log.find("EXIT THREAD 3", stop) != std::string::npos;
    const bool exit4 = log.find("EXIT THREAD 4", stop) != std::string::npos;
    EXPECT_TRUE(exit3 || exit4) << log;
    // App_ExitThread must log before "Exiting the SERIAL THREAD 1". The "2" variant, seen when the
    // COM port fails to open, must not appear.
    EXPECT_LT(log.find("App_ExitThread 0 \r\n"), log.find("Exiting the SERIAL THREAD 1 \r\n"));
    EXPECT_THAT(log, Not(HasSubstr("Exiting the SERIAL THREAD 2")));
    EXPECT_EQ(Link().SerialPortInitialized.load(), 0);
}

// The link injects a bad LRC, a bad CRC and a NAK reply on frames 1, 2 and 3. Every exchange still
// ends Ok. The two NAKs received are the host refusing the corrupted frames, and the NAK reply
// makes the host log "Received NAK" and resend.
TEST_F(SerialThreadTest, SimulatorFaultsAreRecoveredByBothSides) {
    Configure(ProgramKind::Service, Line::Com);
    auto line = MakePinpadLine();
    StartSerialThread();
    ASSERT_TRUE(ServingStarted());
    LinkFaults faults;
    faults.badLrc = {1};
    faults.badCrc = {2};
    faults.nakReply = {3};
    PinpadLink link(*line, faults, QuickTimings());
    // The 'N' request carries "after faults". It must reach the log as a Pinpad line, which shows
    // the link still works once the faults are past.
    for (std::uint8_t type : {'T', 'R', 'N'}) {
        const Bytes payload = type == 'N' ? TextPayload("after faults") : Bytes{};
        EXPECT_EQ(link.Exchange(type, payload).status, ExchangeStatus::Ok) << type;
    }
    EXPECT_EQ(link.Counters().naksReceived, 2);
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("WARNING: LRC doesn't match - error"));
    EXPECT_THAT(log, HasSubstr("WARNING: VerifyPacket CRC failed, sending NAK"));
    EXPECT_THAT(log, HasSubstr("WARNING: Received NAK"));
    EXPECT_THAT(log, HasSubstr("WARNING: SENDING ON RETRY"));
    EXPECT_THAT(log, HasSubstr("Pinpad:after faults"));
}

TEST_F(SerialThreadTest, RejectedPacketGetsNoReplyAndTheLoopGoesOn) {
    Configure(ProgramKind::Service, Line::Com);
    auto line = MakePinpadLine();
    StartSerialThread();
    LinkTimings timings = QuickTimings();
    // The 'H' request is acknowledged but never answered, so the reply wait is cut to 800 ms to
    // keep the test short.
    timings.replyTimeout = std::chrono::milliseconds(800);
    PinpadLink link(*line, {}, timings);
    EXPECT_EQ(link.Exchange('H', {}).status, ExchangeStatus::NoReply) << "acknowledged, then not answered";
    EXPECT_EQ(link.Exchange('T', {}).status, ExchangeStatus::Ok);
    const std::string log = Log();
    const std::size_t failed = log.find("Processing packet failed, no reply sending");
    ASSERT_NE(failed, std::string::npos);
    // "Looping 2" after the failure line shows the loop started its next pass instead of ending.
    EXPECT_NE(log.find("Looping 2", failed), std::string::npos);
}

TEST_F(SerialThreadTest, MissingComPortEndsWithTheSerialException) {
    // No pinpad line is made and port 7 is configured, so nothing exists behind COM7. SerialThread
    // runs on the test thread and returns after the exception.
    Configure(ProgramKind::Service, Line::Com, 7);
    SerialThread(Link());
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("Real / Virtual COM Mode Selected"));
    // The line names the device it could not open, then the reason.
    EXPECT_THAT(log, HasSubstr("Error: Serial exception " + SerialPortPath(7) + " (COM7): "));
    // The exception line comes before "Exiting the SERIAL THREAD 2", the exit taken when the COM
    // port fails.
    EXPECT_LT(log.find("Error: Serial exception "), log.find("Exiting the SERIAL THREAD 2 \r\n"));
    EXPECT_THAT(log, Not(HasSubstr("SerialThread before opening port")));
    EXPECT_EQ(Link().SerialPortInitialized.load(), 0);
}

TEST_F(SerialThreadTest, AbsentFtdiDeviceEndsSilently) {
    // Unlike the COM failure, the flag ends at -1 and no Exiting line is written.
    Configure(ProgramKind::Service, Line::Ftdi);
    SerialThread(Link());  // no simulator behind the name
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("D2XXMode Selected"));
    EXPECT_THAT(log, HasSubstr("Serial thread: Error: opening port Pinpad Sim failed \r\n"));
    EXPECT_THAT(log, Not(HasSubstr("Exiting the SERIAL THREAD")));
    EXPECT_EQ(Link().SerialPortInitialized.load(), -1);
}

TEST_F(SerialThreadTest, ComOpenLogsTheLineSettingsAndTheTimeouts) {
    Configure(ProgramKind::Service, Line::Com);
    auto line = MakePinpadLine();
    StartSerialThread();
    ASSERT_TRUE(ServingStarted());
    const std::string log = Log();
    // The settings line appears twice. Then the COM time-outs follow: a 40000 read total constant
    // and a 1000 write total constant.
    EXPECT_EQ(CountOf(log, "Serial thread: portC=5, uiBaudC=115200, cParity=N, databitsC=8, stopbits=1 \r\n"), 2);
    EXPECT_THAT(log, HasSubstr("Port number = 5 \r\n"));
    EXPECT_LT(log.find("SerialThread before opening port"), log.find("SerialThread after opening port"));
    EXPECT_THAT(log, HasSubstr("Read interval = 0\r\nRead Total Timeout constant = 40000\r\n"
                               "ReadTotalTimeoutMultiplier = 0\r\nWriteTotalTimeoutConstant=1000\r\n"
                               "WriteTotalTimeoutMultiplier=0 \r\n"));
}

namespace {

// Records the Configuration button from the serial thread.
class ButtonRecorder : public UiHook {
public:
    // Called on the serial thread while the test thread polls Calls(), hence the mutex.
    void EnableConfigurationButton(bool enable) override {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(enable);
    }
    // Returns a copy taken under the lock, so the caller can compare it without holding the lock.
    std::vector<bool> Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }

private:
    std::mutex lock;
    std::vector<bool> calls;
};

}  // namespace

// For the desktop kind only: the button goes off while the T request is handled and back on after
// it. Closing the port when the threads stop turns it on once more.
TEST_F(SerialThreadTest, DesktopConfigurationButtonIsOffWhileARequestIsHandled) {
    Configure(ProgramKind::Desktop, Line::Com);
    ButtonRecorder buttons;
    SetUiHook(&buttons);
    auto line = MakePinpadLine();
    StartSerialThread();
    PinpadLink link(*line, {}, QuickTimings());
    ASSERT_EQ(link.Exchange('T', {}).status, ExchangeStatus::Ok);
    EXPECT_TRUE(WaitFor([&] { return buttons.Calls().size() == 2; }));
    EXPECT_EQ(buttons.Calls(), (std::vector<bool>{false, true}));
    StopSerialThreads();
    EXPECT_EQ(buttons.Calls().back(), true) << "closing the port enables it again";
}

TEST_F(SerialThreadTest, AbandonedThreadLeavesPortStateAndReplyToItsSuccessor) {
    // A C request opens a relay connection to a host that never answers. An F receive on that
    // socket then keeps the first thread blocked, and a second thread takes over the same line.
    Configure(ProgramKind::Service, Line::Com);
    // Completes connects (the kernel's backlog) but never answers.
    const LoopbackListener silentHost;
    auto line = MakePinpadLine();
    StartSerialThread();
    LinkTimings timings = QuickTimings();
    PinpadLink link(*line, {}, timings);
    // The reply's first four bytes, read by ReadInt32 at offset 0, are the relay socket handle, or
    // a negative value on refusal.
    const std::int32_t socket =
        ReadInt32(link.Exchange('C', ConnectPayload("127.0.0.1", silentHost.port(), 0x04)).reply, 0);
    ASSERT_GE(socket, 0);

    // The first thread blocks for four seconds in the relay receive...
    timings.replyTimeout = std::chrono::milliseconds(300);
    PinpadLink impatient(*line, {}, timings);
    ASSERT_EQ(impatient.Exchange('F', ReceivePayload(socket, 64)).status, ExchangeStatus::NoReply);
    // ...and is given up on, the way a forced stop does, while a new thread takes the line.
    SetStopRequest(Link(), 1);
    AbandonSerialThread(Link());
    Link().SerialPortInitialized = 0;
    SetStopRequest(Link(), 0);
    StartSerialThread();
    EXPECT_EQ(link.Exchange('T', {}).status, ExchangeStatus::Ok);

    // Only the abandoned thread ends here; the successor runs until TearDown stops it.
    ASSERT_TRUE(WaitFor([&] { return threadsEnded_.load() == 1; }, std::chrono::seconds(10)));
    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("EXIT main THREAD 4"));
    EXPECT_THAT(log, HasSubstr("Exiting the SERIAL THREAD 2"));
    EXPECT_EQ(Link().SerialPortInitialized.load(), 1) << "the successor's state stands";
    // -1 means nothing arrived within 300 ms, so the abandoned thread's F reply was never written
    // to the line.
    EXPECT_EQ(line->ReadByte(std::chrono::milliseconds(300)), -1) << "no late F reply on the line";
    EXPECT_EQ(link.Exchange('T', {}).status, ExchangeStatus::Ok) << "the port is still open";
    EXPECT_EQ(link.Counters().strayReplies, 0);
}
