// The main window against the pinpad simulator on a pty: start-up, the periodic checks and the
// exit, with the real serial thread and remote-control server.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "color_static.h"
#include "config/config_file.h"
#include "config/host_config.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "link/link_state.h"
#include "host/monitoring.h"
#include "link/stop_request.h"
#include "link_test_support.h"
#include "modal_dialogs.h"
#include "numeric_edit.h"
#include "remote/remote_state.h"
#include "remote/rc_server.h"
#include "requests/transaction.h"
#include "serial_set_up.h"
#include "pinpad_sim/pinpad_port.h"
#include "support/simulated_pinpad.h"
#include "support/test_env.h"
#include "support/request_inspector.h"
#include "termbridge_dlg.h"
#include "trans_dlg.h"

namespace {

using namespace std::chrono_literals;

constexpr int kComPort = 3;
const QColor kGreen(0, 127, 0);
const QColor kRed(127, 0, 0);

class MainWindowLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        RequestInspector::Reset(Requests());
        SetStopRequest(Link(), 0);
        Link().SerialPortInitialized.store(0);
        Remote().InsideConfigDialog.store(0);
        const std::string ports = dir_.File("ports");
        const std::string ftdi = dir_.File("ftdi");
        std::filesystem::create_directories(ports);
        std::filesystem::create_directories(ftdi);
        portsDir_ = ports;
        setenv("TERMBRIDGE_PORTS_DIR", ports.c_str(), 1);
        setenv("FAKE_D2XX_DEVICES", ftdi.c_str(), 1);
        setenv("TERMBRIDGE_D2XX_LIBRARY", FAKE_D2XX_LIBRARY, 1);
        setenv("TERMBRIDGE_RC_PORT", std::to_string(FreeTcpPort()).c_str(), 1);
    }

    void TearDown() override {
        window_.ExitProgram();
        pinpad_.reset();
        SetUiHook(nullptr);
    }

    void WriteConfig(int comPort, const char* d2xxName = "") {
        HostConfig config{};
        config.loggingLevel = 2;
        config.comPort = comPort;
        std::strncpy(config.d2xxName, d2xxName, sizeof config.d2xxName - 1);
        SetHostConfig(config);
        ASSERT_EQ(WriteConfiguration(), 0);
    }

    // The simulator's line at COM<port>, served by a session on its own thread.
    void StartPinpad(int port) {
        LinkTimings timings;
        timings.peerTimeout = 20s;
        SessionOptions options;
        options.paymentPort = FreeTcpPort();  // no payment host: the sale is declined
        options.pollInterval = 100ms;
        pinpad_ = std::make_unique<SimulatedPinpad>(portsDir_ + "/COM" + std::to_string(port), options, timings);
    }

    template <typename T>
    T* Child(const char* name) {
        return window_.findChild<T*>(QString::fromLatin1(name));
    }

    CColorStatic* Line(const char* name) { return Child<CColorStatic>(name); }

    TempDataDir dir_{ProgramKind::Desktop};
    std::string portsDir_;
    CTermbridgeDlg window_{Running()};
    std::unique_ptr<SimulatedPinpad> pinpad_;
};

}  // namespace

TEST_F(MainWindowLinkTest, StartsOnTheConfiguredPortServesASaleAndExits) {
    WriteConfig(kComPort);
    StartPinpad(kComPort);
    const OnNextModal<SerialSetUp> settings([](SerialSetUp* dialog) { dialog->reject(); });
    ASSERT_TRUE(window_.StartUp());
    EXPECT_FALSE(settings.Acted()) << "a working port needs no settings";
    window_.show();

    EXPECT_EQ(Line("libraryLine")->text(), QStringLiteral("D2XX library installed"));
    EXPECT_EQ(Line("libraryLine")->TextColour(), kGreen);
    EXPECT_TRUE(PumpUntil([&] { return Line("portLine")->text() == QStringLiteral("COM PORT OK"); }));
    EXPECT_EQ(Line("portLine")->TextColour(), kGreen);
    EXPECT_NE(ReadWholeFile(dir_.File("termbridge.ini")).find("COM_PORT = \"3\""), std::string::npos);

    // The simulator announces itself: allowed types, then WELCOME on line 2, centred.
    EXPECT_TRUE(PumpUntil([&] { return Line("displayLine2")->text() == QStringLiteral("      WELCOME"); }));
    auto* transaction = Child<QPushButton>("transactionButton");
    ASSERT_TRUE(PumpUntil([&] { return transaction->isEnabled(); }));
    EXPECT_TRUE(PumpUntil([&] { return Line("internetLine")->text() != QStringLiteral("Testing internet..."); }));

    const OnNextModal<CTransDlg> user([](CTransDlg* dialog) {
        QTest::keyClicks(dialog->findChild<CNumericEdit*>(QStringLiteral("amountEdit")), "1250");
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("referenceEdit")), "INV-7");
        dialog->accept();
    });
    transaction->click();
    ASSERT_TRUE(user.Acted());
    // No printer on this machine: the ticket ends in a box, which the serial thread does not wait for.
    const DismissEveryBox boxes;
    ASSERT_TRUE(PumpUntil([&] { return pinpad_->Done(); }, 30s));
    const SessionResult& result = pinpad_->Result();
    EXPECT_TRUE(boxes.Texts().contains(QStringLiteral("**NO DEFAULT PRINTER FOUND, PRINTING ABORTED**")));
    ASSERT_EQ(result.exitCode, kExitDone) << result.error;
    ASSERT_EQ(result.sales.size(), 1u);
    EXPECT_EQ(result.sales[0].transaction.amount, 1250);
    EXPECT_EQ(result.sales[0].transaction.reference, "INV-7");

    // Exit: link, server and log stopped. At least StopMonitoring's first 1001 ms step and the two
    // 200 ms pauses; the listener's stop is a join, not a pause, and a quick thread needs no second step.
    const auto started = std::chrono::steady_clock::now();
    Child<QPushButton>("exitButton")->click();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(window_.isVisible());
    EXPECT_FALSE(IsSerialThreadAlive());
    EXPECT_EQ(Link().SerialPortInitialized.load(), 0);
    EXPECT_EQ(Remote().RcListenerState.load(), 0);
    EXPECT_FALSE(IsLogOpen());
    EXPECT_GE(took, 1400ms);
    const std::string log = dir_.LogText();
    EXPECT_EQ(log.find("Serial thread is stuck!"), std::string::npos) << "the thread ended when asked";
}

TEST_F(MainWindowLinkTest, PortThatFailsShowsTheBoxThenTheSettings) {
    const struct {
        const char* name;
        const char* d2xxName;
        const char* box;
    } cases[] = {
        // A plain file takes the COM port's place: it opens but is no serial line.
        {"COM port never comes up", "", "COM port initialization failed due to timeout..."},
        {"FTDI device missing", "NO SUCH PINPAD", "COM port initialization failed..."},
    };
    WriteWholeFile(portsDir_ + "/COM4", "");
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        CTermbridgeDlg window{Running()};
        WriteConfig(4, row.d2xxName);
        QString shown, caption;
        const OnNextModal<QMessageBox> box([&](QMessageBox* message) {
            shown = message->text();
            caption = message->windowTitle();
            message->accept();
        });
        const OnNextModal<SerialSetUp> user([](SerialSetUp* dialog) { dialog->reject(); });
        EXPECT_FALSE(window.StartUp());
        EXPECT_EQ(shown.toStdString(), row.box);
        EXPECT_EQ(caption, QStringLiteral("Error"));
        EXPECT_TRUE(user.Acted()) << "the settings follow the box";
        EXPECT_EQ(window.result(), QDialog::Rejected);
        EXPECT_FALSE(IsSerialThreadAlive());
        EXPECT_EQ(Remote().RcListenerState.load(), 0);
        EXPECT_FALSE(IsLogOpen());
    }
}

TEST_F(MainWindowLinkTest, TimersShowALinkThatWentDownAndRestartIt) {
    WriteConfig(kComPort);
    StartPinpad(kComPort);
    ASSERT_TRUE(window_.StartUp());
    auto* transaction = Child<QPushButton>("transactionButton");
    ASSERT_TRUE(PumpUntil([&] { return transaction->isEnabled(); }));

    // The link goes down while a remote-control client holds it stopped.
    Remote().InsideConfigDialog.store(1);
    StopMonitoring();
    window_.OnPortTimer();
    EXPECT_EQ(Line("portLine")->text(), QStringLiteral("COM PORT NOT OK"));
    EXPECT_EQ(Line("portLine")->TextColour(), kRed);
    EXPECT_FALSE(transaction->isEnabled());
    window_.OnLinkTimer();
    EXPECT_FALSE(IsSerialThreadAlive()) << "no restart while the client holds the link";

    Remote().InsideConfigDialog.store(0);
    window_.OnLinkTimer();
    EXPECT_TRUE(PumpUntil([&] { return Link().SerialPortInitialized.load() == 1; }));
    window_.OnPortTimer();
    EXPECT_EQ(Line("portLine")->text(), QStringLiteral("COM PORT OK"));
}

// The link is restarted while the pinpad keeps asking: Configuration closes the port, the
// pinpad's request and its retries meet a closed line, and the next serial thread must serve
// the pinpad again as a fresh line would, whether the settings were confirmed or cancelled.
TEST_F(MainWindowLinkTest, ServesASaleAfterConfigurationOnTheSamePort) {
    const struct {
        const char* name;
        bool confirm;
    } cases[] = {{"OK", true}, {"Cancel", false}};
    WriteConfig(kComPort);
    LinkTimings timings;
    timings.peerTimeout = 60s;
    SessionOptions options;
    options.paymentPort = FreeTcpPort();
    options.pollInterval = 100ms;
    options.sales = 0;
    pinpad_ = std::make_unique<SimulatedPinpad>(portsDir_ + "/COM" + std::to_string(kComPort), options, timings);
    ASSERT_TRUE(window_.StartUp());
    window_.show();
    auto* transaction = Child<QPushButton>("transactionButton");
    ASSERT_TRUE(PumpUntil([&] { return transaction->isEnabled(); }));
    const DismissEveryBox boxes;
    int sales = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The settings stay open longer than the pinpad waits for an acknowledgement.
        const OnNextModal<SerialSetUp> user([&row](SerialSetUp* dialog) {
            QTimer::singleShot(2500, dialog, [dialog, &row] { row.confirm ? dialog->accept() : dialog->reject(); });
        });
        // As a click would, at whatever point of the pinpad's exchange it comes.
        window_.OnConfiguration();
        ASSERT_TRUE(user.Acted());
        ASSERT_TRUE(PumpUntil([&] { return transaction->isEnabled(); }, 20s)) << dir_.LogText();

        const std::string reference = std::string("CFG-") + row.name;
        const OnNextModal<CTransDlg> cashier([&reference](CTransDlg* dialog) {
            QTest::keyClicks(dialog->findChild<CNumericEdit*>(QStringLiteral("amountEdit")), "990");
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("referenceEdit")),
                             QString::fromStdString(reference));
            dialog->accept();
        });
        transaction->click();
        ASSERT_TRUE(cashier.Acted());
        ++sales;
        ASSERT_TRUE(PumpUntil([&] { return CountOf(dir_.LogText(), "Process Packet U") >= sales; }, 30s))
            << dir_.LogText();
        EXPECT_FALSE(pinpad_->Done()) << pinpad_->Result().error;
    }
    // A frame sent before a restart, read by the next serial thread, is handled twice and
    // throws the exchanges out of step: its reply's acknowledgement meets the pinpad's next frame.
    EXPECT_EQ(CountOf(dir_.LogText(), "JUNK character"), 0) << dir_.LogText();
}

// An open port is not a pinpad: the port line keeps its caption while the pinpad line tells
// whether anything talks on it, and a pinpad whose device goes away is shown gone at once, with
// Configuration usable to move the port.
TEST_F(MainWindowLinkTest, PinpadLineTellsWhetherThePinpadTalks) {
    WriteConfig(kComPort);
    std::string error;
    auto silent = PinpadPort::CreatePty(portsDir_ + "/COM" + std::to_string(kComPort), error);
    ASSERT_NE(silent, nullptr) << error;
    ASSERT_TRUE(window_.StartUp());
    window_.OnPortTimer();
    EXPECT_EQ(Line("portLine")->text(), QStringLiteral("COM PORT OK"));
    EXPECT_EQ(Line("pinpadLine")->text(), QStringLiteral("Pinpad: no frame yet"));
    EXPECT_EQ(Line("pinpadLine")->TextColour(), kRed);

    StopMonitoring();
    silent.reset();
    StartPinpad(kComPort);
    window_.OnLinkTimer();
    ASSERT_TRUE(PumpUntil([&] { return Child<QPushButton>("transactionButton")->isEnabled(); }));
    window_.OnPortTimer();
    EXPECT_EQ(Line("portLine")->text(), QStringLiteral("COM PORT OK"));
    EXPECT_EQ(Line("pinpadLine")->text(), QStringLiteral("Pinpad talking"));
    EXPECT_EQ(Line("pinpadLine")->TextColour(), kGreen);

    // Pulled: the device and its entry go, whatever the serial thread is waiting for.
    pinpad_.reset();
    std::filesystem::remove(portsDir_ + "/COM" + std::to_string(kComPort));
    window_.OnPortTimer();
    EXPECT_EQ(Line("portLine")->text(), QStringLiteral("COM PORT NOT OK"));
    EXPECT_NE(Line("pinpadLine")->text(), QStringLiteral("Pinpad talking"));
    EXPECT_EQ(Line("pinpadLine")->TextColour(), kRed);
    EXPECT_FALSE(Child<QPushButton>("transactionButton")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>("configurationButton")->isEnabled());
}

// Exit while the link is busy keeps the window painting and says why it waits.
TEST_F(MainWindowLinkTest, ExitKeepsTheWindowServedWhileTheLinkStops) {
    WriteConfig(kComPort);
    StartPinpad(kComPort);
    ASSERT_TRUE(window_.StartUp());
    window_.show();
    ASSERT_TRUE(PumpUntil([&] { return Child<QPushButton>("transactionButton")->isEnabled(); }));
    int served = 0;
    QString shown;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++served;
        shown = Line("pinpadLine")->text();
    });
    tick.start(20);
    window_.ExitProgram();
    EXPECT_GE(served, 5) << "the exit took at least 400 ms with the window served";
    EXPECT_EQ(shown, QStringLiteral("Stopping the pinpad link..."));
    EXPECT_FALSE(window_.isVisible());
    EXPECT_FALSE(IsLogOpen());
}
