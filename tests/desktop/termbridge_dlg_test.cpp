/*
 * Tests the main window: its fixed layout and first status texts, and how an entered transaction
 * becomes the one pending request. It also covers how a sale is refused when the pinpad is away or
 * held while waiting, and every exit path. Other tests press stray Enter and Escape keys and run
 * start-up with no ports, an unplugged pinpad, a missing D2XX library, no configuration file or a
 * changed pinpad port. Modal dialogs are answered by OnNextModal handlers that act on the next
 * dialog of a given type. Link state is set directly on the shared Link() record.
 */
#include "termbridge_dlg.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "about_dlg.h"
#include "color_static.h"
#include "config/config_file.h"
#include "config/host_config.h"
#include "host/host_parts.h"
#include "link/link_state.h"
#include "link_test_support.h"
#include "pinpad_sim/pinpad_port.h"
#include "config/log.h"
#include "modal_dialogs.h"
#include "numeric_edit.h"
#include "requests/request_state.h"
#include "requests/transaction.h"
#include "serial_set_up.h"
#include "support/test_env.h"
#include "support/request_inspector.h"
#include "trans_dlg.h"

namespace {

// Member order matters: dir_ and portsDir_ are initialised before window_. SetUp runs after all
// three, so its environment settings affect only what the window does later, such as StartUp.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The request state is shared by every test, so allowed types and any pending transaction
        // are cleared first.
        RequestInspector::Reset(Requests());
        portsDir_ = dir_.File("ports");
        std::filesystem::create_directory(portsDir_);
        setenv("TERMBRIDGE_PORTS_DIR", portsDir_.c_str(), 1);
        // The fake D2XX library reads its devices from this directory, which stays empty here.
        // Tests that need the library missing overwrite the library variable afterwards.
        const std::string ftdi = dir_.File("ftdi");
        std::filesystem::create_directory(ftdi);
        setenv("FAKE_D2XX_DEVICES", ftdi.c_str(), 1);
        setenv("TERMBRIDGE_D2XX_LIBRARY", FAKE_D2XX_LIBRARY, 1);
    }

    template <typename T>
    T* Child(const char* name) {
        return window_.findChild<T*>(QString::fromLatin1(name));
    }

    // The user enters a transaction in the dialog that the Transaction button opens.
    void EnterTransaction(int typeIndex, const char* digits, const char* reference) {
        // Runs when the transaction dialog opens modally inside OnTransaction. It selects the
        // type, types the amount digits and the reference, then accepts. Acted() afterwards
        // confirms that the dialog opened at all.
        const OnNextModal<CTransDlg> user([&](CTransDlg* dialog) {
            dialog->findChild<QComboBox*>(QStringLiteral("typeList"))->setCurrentIndex(typeIndex);
            QTest::keyClicks(dialog->findChild<CNumericEdit*>(QStringLiteral("amountEdit")), digits);
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("referenceEdit")), reference);
            dialog->accept();
        });
        window_.OnTransaction();
        EXPECT_TRUE(user.Acted());
    }

    TempDataDir dir_{ProgramKind::Desktop};
    std::string portsDir_;
    CTermbridgeDlg window_{Running()};
};

}  // namespace

TEST_F(MainWindowTest, LayoutAndFirstTexts) {
    EXPECT_EQ(window_.windowTitle(), QStringLiteral("Termbridge RC+ ver v1.17 (package " TB_PACKAGE_VERSION ")"));
    EXPECT_FALSE(Child<QPushButton>("transactionButton")->isEnabled());

    // Rectangles are in window pixels. The port line starts in dark red (127, 0, 0) with its
    // not-OK text.
    const struct {
        const char* name;
        QRect rect;
        const char* text;
        QColor colour;
    } lines[] = {
        {"printerLine", QRect(20, 181, 340, 39), "Initializing...   ", Qt::black},
        {"portLine", QRect(20, 160, 340, 20), "COMM PORT NOT OK", QColor(127, 0, 0)},
        {"internetLine", QRect(20, 221, 340, 20), "Testing internet...", Qt::black},
        {"libraryLine", QRect(20, 241, 340, 20), "Testing DLLs...", Qt::black},
        {"pinpadLine", QRect(276, 124, 158, 28), "", Qt::black},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.name);
        auto* status = Child<CColorStatic>(line.name);
        EXPECT_EQ(status->geometry(), line.rect);
        EXPECT_EQ(status->text().toStdString(), line.text);
        EXPECT_EQ(status->TextColour(), line.colour);
    }

    auto* frame = Child<CColorStatic>("displayFrame");
    EXPECT_EQ(frame->geometry(), QRect(276, 16, 158, 103));
    EXPECT_EQ(frame->BackgroundColour(), QColor(189, 183, 107));
    EXPECT_EQ(frame->TextColour(), QColor(Qt::black));
    for (int i = 0; i < CTermbridgeDlg::kDisplayLines; ++i) {
        auto* line = Child<CColorStatic>(QStringLiteral("displayLine%1").arg(i).toLatin1().constData());
        EXPECT_EQ(line->geometry(), QRect(280, 20 + 15 * i, 150, 20)) << i;
        EXPECT_EQ(line->BackgroundColour(), QColor(189, 183, 107)) << i;
        EXPECT_EQ(line->TextColour(), QColor(64, 63, 63)) << i;
        EXPECT_TRUE(line->text().isEmpty()) << i;
    }

    // Every control lies inside the window.
    for (QWidget* child : window_.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(window_.rect().contains(child->geometry())) << child->objectName().toStdString();
    }

    // The about dialog shows the same version text as the title, without the package suffix.
    CAboutDlg about;
    EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("versionText"))->text(),
              QStringLiteral("Termbridge RC+ ver v1.17"));
}

TEST_F(MainWindowTest, EnteredTransactionBecomesPending) {
    // With these two codes, type index 0 gives 0x8810, as the second entry below shows.
    const std::uint16_t allowed[] = {0x8810, 0x8860};
    Requests().SetAllowedTransactions(allowed, 2);
    Link().SerialPortInitialized.store(1);  // the dispatcher enables it only while serving the pinpad
    // Marks a frame as just received. SaleWithThePinpadAwayIsNotSent shows that with no frame, the
    // sale is refused instead.
    RecordFrameArrival(Link());
    window_.EnableTransactionButton(true);
    Requests().AmountAnswer.store(0);

    EnterTransaction(1, "1250", "INV-1");
    // The amount is kept in hundredths: the digits 1250 are 12.50 and stored as 1250.
    EXPECT_EQ(Requests().AmountAnswer.load(), 1250);
    // The button stays disabled while a transaction is pending.
    EXPECT_FALSE(Child<QPushButton>("transactionButton")->isEnabled());

    // A second entry replaces the one still pending.
    EnterTransaction(0, "700", "INV-2");
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference;
    // A return of 0 means a transaction was taken; its values are those of the second entry, which
    // replaced the first.
    ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);
    EXPECT_EQ(type, 0x8810);
    EXPECT_EQ(amount, 700);
    EXPECT_EQ(reference, "INV-2");
    EXPECT_EQ(Requests().GetCurrentGsmNumber(), "");
    // Link() is shared, so the flag is put back to keep it from carrying into later tests.
    Link().SerialPortInitialized.store(0);
}

// OK with the pinpad away sends nothing and says so: the sale would otherwise wait unseen and
// charge whoever presents a card when the pinpad is back.
TEST_F(MainWindowTest, SaleWithThePinpadAwayIsNotSent) {
    const std::uint16_t allowed[] = {0x8810};
    Requests().SetAllowedTransactions(allowed, 1);
    const struct {
        const char* name;
        int linkState;
        bool frame;
    } cases[] = {{"link down", 0, false}, {"port open, no pinpad talking", 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link().SerialPortInitialized.store(c.linkState);
        // A lastFrameTime of 0 means no frame has been seen, so even the case with the port open
        // must refuse the sale.
        Link().lastFrameTime.store(0);
        QString told;
        const OnNextModal<QMessageBox> box([&](QMessageBox* message) {
            told = message->text();
            message->accept();
        });
        EnterTransaction(0, "1250", "AWAY-1");
        EXPECT_EQ(told, QStringLiteral("The pinpad is not connected: the sale was not sent."));
        EXPECT_FALSE(RequestInspector::IsTransactionPending(Requests()));
        // Withdraw appears only for a sale that is waiting, and none was queued here.
        EXPECT_FALSE(Child<QPushButton>("withdrawButton")->isVisibleTo(&window_));
    }
    Link().SerialPortInitialized.store(0);
}

// A sale the pinpad has not taken yet is shown waiting with Withdraw; closing meanwhile asks
// first (No keeps it), Withdraw takes it back.
TEST_F(MainWindowTest, WaitingSaleCanBeWithdrawnAndClosingAsks) {
    const std::uint16_t allowed[] = {0x8810};
    Requests().SetAllowedTransactions(allowed, 1);
    Link().SerialPortInitialized.store(1);
    RecordFrameArrival(Link());
    // 4990 hundredths is 49.90, the amount the sale line shows.
    EnterTransaction(0, "4990", "WAIT-1");
    auto* line = Child<CColorStatic>("saleLine");
    EXPECT_EQ(line->toolTip(), QStringLiteral("WAITING FOR THE PINPAD 49.90  WAIT-1  (till)"));
    auto* withdraw = Child<QPushButton>("withdrawButton");
    EXPECT_TRUE(withdraw->isVisibleTo(&window_));

    QString asked;
    const OnNextModal<QMessageBox> question([&](QMessageBox* box) {
        asked = box->text();
        // Answering No must keep both the window and the pending sale.
        box->button(QMessageBox::No)->click();
    });
    window_.close();
    EXPECT_TRUE(asked.startsWith(QStringLiteral("A sale is under way: WAITING FOR THE PINPAD 49.90"))) << asked.toStdString();
    EXPECT_TRUE(RequestInspector::IsTransactionPending(Requests())) << "No keeps the sale and the window";

    withdraw->click();
    EXPECT_FALSE(RequestInspector::IsTransactionPending(Requests()));
    // After withdrawal, the line keeps the amount and reference with the new state, and the button
    // hides.
    EXPECT_EQ(line->toolTip(), QStringLiteral("WITHDRAWN 49.90  WAIT-1  (till)"));
    EXPECT_FALSE(withdraw->isVisibleTo(&window_));
    Link().SerialPortInitialized.store(0);
}

TEST_F(MainWindowTest, CancelledTransactionChangesNothing) {
    const std::uint16_t allowed[] = {0x8810};
    Requests().SetAllowedTransactions(allowed, 1);
    Link().SerialPortInitialized.store(1);  // the dispatcher enables it only while serving the pinpad
    RecordFrameArrival(Link());
    window_.EnableTransactionButton(true);
    // A non-zero seed, so that a reject which touched the amount would show.
    Requests().AmountAnswer.store(5);
    const OnNextModal<CTransDlg> user([](CTransDlg* dialog) { dialog->reject(); });
    window_.OnTransaction();
    EXPECT_FALSE(RequestInspector::IsTransactionPending(Requests()));
    EXPECT_EQ(Requests().AmountAnswer.load(), 5);
    EXPECT_TRUE(Child<QPushButton>("transactionButton")->isEnabled());
    Link().SerialPortInitialized.store(0);
}

TEST_F(MainWindowTest, EveryWayOutRunsTheExitSequence) {
    const struct {
        const char* name;
        std::function<void(CTermbridgeDlg&)> leave;
    } ways[] = {
        {"Exit button", [](CTermbridgeDlg& w) { w.findChild<QPushButton*>(QStringLiteral("exitButton"))->click(); }},
        {"close box or Alt+F4", [](CTermbridgeDlg& w) { w.close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // A fresh window for each way out, separate from window_, so the first exit cannot affect
        // the second.
        CTermbridgeDlg window{Running()};
        // The log is opened first, so finding it closed proves the exit sequence ran.
        ASSERT_EQ(OpenLog(), 0);
        window.show();
        way.leave(window);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.result(), QDialog::Accepted);
        EXPECT_FALSE(IsLogOpen()) << "the exit sequence closes the log";
    }
}

// The window is the pinpad's host: a stray key, with the focus anywhere in it, ends nothing.
TEST_F(MainWindowTest, EnterAndEscapeDoNotEndTheWindow) {
    ASSERT_EQ(OpenLog(), 0);
    window_.show();
    // Would answer the settings dialog if a key reached the Configuration button; the test expects
    // it never fires.
    const OnNextModal<SerialSetUp> settings([](SerialSetUp* dialog) { dialog->reject(); });
    for (const char* focus : {"configurationButton", "exitButton", "transactionButton"}) {
        SCOPED_TRACE(focus);
        Child<QPushButton>(focus)->setFocus();
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            // Each key goes to the focused widget, or to the window if nothing has focus, and then
            // to the window itself.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window_, key);
            QTest::keyClick(&window_, key);
        }
        EXPECT_TRUE(window_.isVisible());
    }
    EXPECT_FALSE(settings.Acted());
    EXPECT_TRUE(IsLogOpen());
    // result() stays 0 because neither accept nor reject ran.
    EXPECT_EQ(window_.result(), 0);
}

TEST_F(MainWindowTest, StartUpWithoutAnyPortEndsTheProgram) {
    QString shown;
    const OnNextModal<QMessageBox> box([&](QMessageBox* message) {
        shown = message->text();
        message->accept();
    });
    // With no port files at all, StartUp shows the box and returns false after logging both lines.
    EXPECT_FALSE(window_.StartUp());
    EXPECT_EQ(shown, QStringLiteral("No free COM ports found!"));
    EXPECT_NE(dir_.LogText().find("Termbridge starting..."), std::string::npos);
    EXPECT_NE(dir_.LogText().find("No comm ports!"), std::string::npos);
}

// The pinpad's port is configured but not plugged in (no port at all): the window opens and
// waits for it instead of ending the program.
TEST_F(MainWindowTest, StartUpWithTheConfiguredPinpadUnpluggedOpensTheWindow) {
    HostConfig config{};
    config.loggingLevel = 1;
    // Port 7 has no file in the ports directory, so the configured pinpad is absent.
    config.comPort = 7;
    SetHostConfig(config);
    ASSERT_EQ(WriteConfiguration(), 0);
    // Dismisses and records every box; none may appear.
    const DismissEveryBox boxes;
    EXPECT_TRUE(window_.StartUp());
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_NE(dir_.LogText().find("No comm ports!"), std::string::npos);
    EXPECT_NE(dir_.LogText().find("Pinpad not there yet: waiting for it"), std::string::npos);
    EXPECT_EQ(Child<CColorStatic>("portLine")->text(), QStringLiteral("COM PORT NOT OK"));
    // Runs the exit sequence for the window that StartUp left running.
    window_.ExitProgram();
}

// Nobody at the till answers the library's boxes: the start goes on to the ports all the same
// (here none, whose box ends the program), with one box per text and the file named in the log.
TEST_F(MainWindowTest, StartUpWithoutTheFtdiLibraryWarnsWithoutWaiting) {
    const std::string missing = dir_.File("missing.so");
    setenv("TERMBRIDGE_D2XX_LIBRARY", missing.c_str(), 1);
    QStringList besideTheEnd;
    QString end;
    // Only the last box, about the ports, is answered here. The two library boxes are still open
    // beside it, which shows the start did not wait for them.
    const OnNextModal<QMessageBox> lastBox([&](QMessageBox* box) {
        end = box->text();
        for (QMessageBox* open : window_.findChildren<QMessageBox*>()) {
            if (open != box && open->isVisible()) besideTheEnd << open->text();
        }
        box->accept();
    });
    EXPECT_FALSE(window_.StartUp()) << "no port at all";
    EXPECT_EQ(end, QStringLiteral("No free COM ports found!"));
    EXPECT_EQ(besideTheEnd, QStringList({QStringLiteral("Error: Can't Load ft8u245.dll"),
                                         QStringLiteral("Warning: Ftd2xx.dll not accessible! FTD2XX device not used")}));
    auto* library = Child<CColorStatic>("libraryLine");
    EXPECT_EQ(library->text(), QStringLiteral("D2XX library NOT installed"));
    EXPECT_EQ(library->TextColour(), QColor(127, 0, 0));
    EXPECT_NE(dir_.LogText().find("Ftd2xx.dll NOT installed"), std::string::npos);
    EXPECT_NE(dir_.LogText().find("D2XX library " + missing + " could not be loaded"), std::string::npos);
}

TEST_F(MainWindowTest, StartUpWritesDefaultsWhenThereIsNoFile) {
    // One free port, COM2, lets StartUp get past the no-ports check.
    WriteWholeFile(portsDir_ + "/COM2", "");
    const std::uint16_t allowed[] = {0x8810};
    Requests().SetAllowedTransactions(allowed, 1);
    // Port 0 and no FTDI name: the settings come at once, and Cancel ends the program.
    const OnNextModal<SerialSetUp> user([](SerialSetUp* dialog) { dialog->reject(); });
    // With no file, port 0 and no device name, the settings dialog opens at once; rejecting it
    // makes StartUp return false.
    EXPECT_FALSE(window_.StartUp());
    EXPECT_TRUE(user.Acted());
    EXPECT_EQ(window_.result(), QDialog::Rejected);
    EXPECT_EQ(ReadWholeFile(dir_.File("termbridge.ini")),
              "PRINTER_IP = \"\"\r\n\r\nPRINTER_PORT = \"0\"\r\n\r\nCOM_PORT = \"0\"\r\n\r\n"
              "GSM_USER_NAME = \"\"\r\n\r\nGSM_PASSWORD = \"\"\r\n\r\nD2XX_NAME = \"\"\r\n\r\n"
              "PRINTER_D2XX_DEVICE_NAME = \"\"\r\n\r\nPRINTER_COM_PRN_PORT = \"0\"\r\n\r\n"
              "LOGGING_LEVEL = \"1\"\r\n\r\nPRINTER_WIDTH = \"0\"\r\n\r\nPRINTER_TYPE = \"0\"\r\n\r\n");
    // The cancelled start also leaves no allowed transactions, a disabled button and a closed log.
    EXPECT_EQ(AllowedTransactionCount(Requests()), 0);
    EXPECT_FALSE(Child<QPushButton>("transactionButton")->isEnabled());
    EXPECT_FALSE(IsLogOpen());
}

TEST_F(MainWindowTest, ConfigurationStoresTheChosenPinpadPort) {
    // Sets the port variable to a TCP port that is free at this moment.
    setenv("TERMBRIDGE_RC_PORT", std::to_string(FreeTcpPort()).c_str(), 1);
    std::string error;
    // Creates pseudo-terminals at COM2 and COM5 in the ports directory, so both ports can be
    // opened.
    const auto com2 = PinpadPort::CreatePty(portsDir_ + "/COM2", error);
    const auto com5 = PinpadPort::CreatePty(portsDir_ + "/COM5", error);
    ASSERT_NE(com5, nullptr) << error;
    HostConfig config{};
    config.comPort = 2;
    config.loggingLevel = 2;
    SetHostConfig(config);
    ASSERT_EQ(WriteConfiguration(), 0);
    ASSERT_TRUE(window_.StartUp());
    // Counts log lines: each link start logs one printer-test start, and the first comes from
    // StartUp.
    const auto printerTests = [&] { return CountOf(dir_.LogText(), "Printer test thread starting"); };
    ASSERT_TRUE(WaitFor([&] { return printerTests() == 1; }));

    const OnNextModal<SerialSetUp> user([](SerialSetUp* dialog) {
        auto* ports = dialog->findChild<QComboBox*>(QStringLiteral("pinpadPortList"));
        ports->setCurrentIndex(ports->findText(QStringLiteral("COM5")));
        dialog->accept();
    });
    window_.OnConfiguration();
    ASSERT_TRUE(user.Acted());
    EXPECT_TRUE(WaitFor([&] { return printerTests() == 2; }));
    // Waits until the link reports its serial port open again, now on COM5.
    EXPECT_TRUE(WaitFor([] { return Link().SerialPortInitialized.load() == 1; }));
    EXPECT_GT(CountOf(dir_.LogText(), "portC=5"), 0) << "the link runs on the new port";
    // Reads the file back, so the check sees what was written rather than only the in-memory
    // record.
    ASSERT_EQ(ReadConfiguration(), 0);
    EXPECT_EQ(GetHostConfig().comPort, 5);
    window_.ExitProgram();
}
