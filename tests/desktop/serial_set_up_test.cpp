/*
 * Tests the serial set-up dialog. Each test turns a Settings value into the shared host record and
 * fills a temporary ports directory with plain files named COMn. It then opens the dialog with a
 * device source that returns a fixed pair of D2XX names. Checks look up child widgets by Qt object
 * name. They cover which entries are preselected, which controls each printer type enables,
 * whether any text is clipped, and what the configuration file holds after OK or Cancel. The
 * fixture counts calls of the printer-test callback so a test can see whether accepting starts
 * one.
 */
#include "serial_set_up.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "config/config_file.h"
#include "config/host_config.h"
#include "support/test_env.h"

namespace {

// The names the injected device source returns. Both port lists show them with a D2XX- prefix
// ahead of every COM port, so "Printer FT" appears as "D2XX-Printer FT".
const std::vector<std::string> kDevices{"FT232R USB UART", "Printer FT"};

// A record with the fields the dialog shows; the rest zero.
struct Settings {
    int comPort = 0;
    // String fields default to an empty literal, so MakeConfig's snprintf always has a valid
    // source and writes an empty, terminated field.
    const char* d2xxName = "";
    int printerComPort = 0;
    const char* printerD2xx = "";
    // The tests tie 0 to "None", 1 to "Default Windows printer", 2 to "Ticket printer COM port"
    // and 3 to "Ticket printer IP". Type 4 selects no entry in the list, yet OK writes it back
    // unchanged.
    int printerType = 0;
    const char* printerIp = "";
    int printerPort = 0;
    // Defaults to 1, which the tracing list shows as "Normal"; 0 shows "OFF" and 2 shows
    // "Detailed".
    int loggingLevel = 1;
    // 0 preselects "57 mm" and 1 preselects "79 mm"; 5 matches no entry and leaves the list at
    // "(none)".
    int printerWidth = 0;
    const char* gsmUser = "";
    const char* gsmPassword = "";
};

// Starts from a value-initialised record, so every field Settings does not cover is zero. snprintf
// copies each string cut to the destination array's size and always terminated. The two level and
// width values are narrowed to std::int8_t.
HostConfig MakeConfig(const Settings& s) {
    HostConfig config{};
    config.comPort = s.comPort;
    std::snprintf(config.d2xxName, sizeof config.d2xxName, "%s", s.d2xxName);
    config.printerComPrnPort = s.printerComPort;
    std::snprintf(config.printerD2xxDeviceName, sizeof config.printerD2xxDeviceName, "%s", s.printerD2xx);
    config.printerType = s.printerType;
    std::snprintf(config.printerIp, sizeof config.printerIp, "%s", s.printerIp);
    config.printerPort = s.printerPort;
    config.loggingLevel = static_cast<std::int8_t>(s.loggingLevel);
    config.printerWidth = static_cast<std::int8_t>(s.printerWidth);
    std::snprintf(config.gsmUserName, sizeof config.gsmUserName, "%s", s.gsmUser);
    std::snprintf(config.gsmPassword, sizeof config.gsmPassword, "%s", s.gsmPassword);
    return config;
}

// Each test gets a fresh desktop data directory and a ports directory that the dialog enumerates.
// Preselection, ControlsFollowThePrinterType and OkWritesTheFile reuse one fixture across several
// cases, so per-case state is reset by hand.
class SerialSetUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        portsDir_ = dir_.File("ports");
        std::filesystem::create_directory(portsDir_);
        // The third argument 1 overwrites any value left by an earlier test, so port enumeration
        // sees only the files this fixture creates.
        setenv("TERMBRIDGE_PORTS_DIR", portsDir_.c_str(), 1);
    }

    // Each port is a plain file that opens like a free device.
    void MakePorts(const std::vector<int>& ports) {
        // Empties the directory first, because looping tests call this once per case; without the
        // removal one case's ports would carry into the next.
        for (const auto& entry : std::filesystem::directory_iterator(portsDir_)) std::filesystem::remove(entry);
        // Names are COM plus the unpadded decimal number, so 12 becomes COM12. The list test
        // passes 12, 3, 4 and expects COM3, COM4, COM12, so the dialog sorts by number, not by
        // input order.
        for (const int n : ports) WriteWholeFile(portsDir_ + "/COM" + std::to_string(n), "");
    }

    // The record is installed before the dialog is built, because preselection has already
    // happened when Open returns. The dialog is shown so that geometry and visibility checks see a
    // laid-out window.
    std::unique_ptr<SerialSetUp> Open(const Settings& settings) {
        SetHostConfig(MakeConfig(settings));
        PortSources sources;
        sources.listD2xxDevices = [] { return kDevices; };
        // The callback captures this, so the dialog must not outlive the fixture; each test keeps
        // it in a local unique_ptr.
        auto dialog = std::make_unique<SerialSetUp>([this] { ++printerTests_; }, sources);
        dialog->show();
        return dialog;
    }

    template <typename T>
    static T* Child(SerialSetUp& dialog, const char* name) {
        // Returns null when no child of type T carries that object name.
        return dialog.findChild<T*>(QString::fromLatin1(name));
    }

    static std::string Selected(SerialSetUp& dialog, const char* list) {
        auto* box = Child<QComboBox>(dialog, list);
        // An index of -1 means nothing is selected. It is reported as "(none)" so an expectation
        // can tell it apart from an entry whose text is empty.
        return box->currentIndex() < 0 ? "(none)" : box->currentText().toStdString();
    }

    // What a user's choice in a list does.
    static void Choose(SerialSetUp& dialog, const char* list, const char* entry) {
        auto* box = Child<QComboBox>(dialog, list);
        // findText matches exactly and case-sensitively by default, so "COM3" cannot match
        // "COM30".
        const int index = box->findText(QString::fromLatin1(entry));
        // An ASSERT inside a void helper returns only from the helper: the failure is recorded
        // with the missing entry, but the calling test carries on.
        ASSERT_GE(index, 0) << entry;
        box->setCurrentIndex(index);
        // Also emits activated, as a real pick would, so handlers connected to either signal run.
        // PrinterTypeChoiceOutlivesCancel relies on the pick reaching the record.
        emit box->activated(index);
    }

    std::string ConfigFileText() const { return ReadWholeFile(dir_.File("termbridge.ini")); }

    TempDataDir dir_{ProgramKind::Desktop};
    std::string portsDir_;
    // Incremented by the callback given to every dialog. OkWritesTheFile expects exactly one per
    // accept, and PrinterTypeChoiceOutlivesCancel expects none after reject.
    int printerTests_ = 0;
};

}  // namespace

TEST_F(SerialSetUpTest, PortListsHoldFtdiDevicesThenComPorts) {
    MakePorts({12, 3, 4});
    auto dialog = Open({});
    for (const char* list : {"pinpadPortList", "printerPortList"}) {
        auto* box = Child<QComboBox>(*dialog, list);
        QStringList entries;
        for (int i = 0; i < box->count(); ++i) entries << box->itemText(i);
        EXPECT_EQ(entries.join(u'|').toStdString(), "D2XX-FT232R USB UART|D2XX-Printer FT|COM3|COM4|COM12") << list;
    }
    // AvailablePorts is a bit set indexed by port number minus one, so bit 2 is COM3; COM3, COM4
    // and COM12 make a count of 3.
    EXPECT_TRUE(dialog->AvailablePorts().test(2));
    EXPECT_EQ(dialog->AvailablePorts().count(), 3u);
}

TEST_F(SerialSetUpTest, PortHeldByAnotherProgramIsNotOffered) {
    MakePorts({3, 4});
    const std::string held = portsDir_ + "/COM4";
    // Opens COM4 and takes an exclusive flock on it, as another program holding the port would.
    // Enumeration runs while the lock is held, and the descriptor is closed only afterwards.
    const int fd = ::open(held.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const ComPortMap ports = EnumeratePinpadPorts();
    ::close(fd);
    EXPECT_TRUE(ports.test(2));
    // Bit 3 is COM4, which the lock keeps out of the map, while the unlocked COM3 stays in.
    EXPECT_FALSE(ports.test(3));
}

TEST_F(SerialSetUpTest, Preselection) {
    const struct {
        const char* name;
        std::vector<int> ports;
        Settings settings;
        const char* pinpad;
        const char* printer;
        const char* tracing;
        const char* width;
        const char* type;
    } cases[] = {
        {"COM ports", {3, 4}, {.comPort = 3, .printerComPort = 4, .printerType = 2, .loggingLevel = 2, .printerWidth = 1},
         "COM3", "COM4", "Detailed", "79 mm", "Ticket printer COM port"},
        {"FTDI devices", {3}, {.d2xxName = "FT232R USB UART", .printerD2xx = "Printer FT", .printerType = 3, .loggingLevel = 0},
         "D2XX-FT232R USB UART", "D2XX-Printer FT", "OFF", "57 mm", "Ticket printer IP"},
        {"configured ports missing; COM3 does not pick COM30", {4, 30},
         {.comPort = 3, .printerComPort = 30, .printerType = 4, .printerWidth = 5},
         "(none)", "COM30", "Normal", "(none)", "(none)"},
        {"nothing configured picks the first FTDI device", {3}, {.printerType = 1},
         "D2XX-FT232R USB UART", "D2XX-FT232R USB UART", "Normal", "57 mm", "Default Windows printer"},
    };
    // In case three, COM3 is configured but only COM4 and COM30 exist, so the pinpad list selects
    // nothing rather than prefix-matching COM30; width 5 and type 4 show "(none)". In case four,
    // port 0 and an empty name make both lists fall back to the first D2XX device.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakePorts(c.ports);
        // The dialog is local to the iteration, so the previous case's dialog is destroyed before
        // MakePorts and Open prepare the next.
        auto dialog = Open(c.settings);
        EXPECT_EQ(Selected(*dialog, "pinpadPortList"), c.pinpad);
        EXPECT_EQ(Selected(*dialog, "printerPortList"), c.printer);
        EXPECT_EQ(Selected(*dialog, "tracingLevelList"), c.tracing);
        EXPECT_EQ(Selected(*dialog, "paperWidthList"), c.width);
        EXPECT_EQ(Selected(*dialog, "printerTypeList"), c.type);
    }
}

TEST_F(SerialSetUpTest, EditsShowTheRecord) {
    MakePorts({3});
    auto dialog = Open({.printerType = 3, .printerIp = "127.0.0.7", .printerPort = 9100, .gsmUser = "shop",
                        .gsmPassword = "pa ss "});
    EXPECT_EQ(Child<QLineEdit>(*dialog, "gsmUserEdit")->text().toStdString(), "shop");
    // The inner and trailing spaces survive intact; Password echo mode only hides them on screen.
    EXPECT_EQ(Child<QLineEdit>(*dialog, "gsmPasswordEdit")->text().toStdString(), "pa ss ");
    EXPECT_EQ(Child<QLineEdit>(*dialog, "gsmPasswordEdit")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Child<QLineEdit>(*dialog, "printerIpEdit")->text().toStdString(), "127.0.0.7");
    EXPECT_EQ(Child<QLineEdit>(*dialog, "printerPortEdit")->text().toStdString(), "9100");
    // Fixed tops in pixels pin the row layout: the GSM user row sits at 70 and the printer port
    // row at 196.
    EXPECT_EQ(Child<QLineEdit>(*dialog, "gsmUserEdit")->geometry().top(), 70);
    EXPECT_EQ(Child<QLineEdit>(*dialog, "printerPortEdit")->geometry().top(), 196);
}

// At the platform's fonts every text is whole: the title, each label on one line beside its
// box, and the longest entry of each list. Boxes start in one column.
TEST_F(SerialSetUpTest, NoTextIsClippedAndRowsLineUp) {
    MakePorts({3});
    auto dialog = Open({.printerType = 2});
    // Stays -1 until the first control sets the reference column; every later control must share
    // that x.
    int controlsLeft = -1;
    for (const char* name : {"pinpadPortList", "tracingLevelList", "gsmUserEdit", "gsmPasswordEdit",
                             "printerTypeList", "printerIpEdit", "printerPortEdit", "printerPortList",
                             "paperWidthList"}) {
        SCOPED_TRACE(name);
        auto* control = Child<QWidget>(*dialog, name);
        if (controlsLeft < 0) controlsLeft = control->x();
        EXPECT_EQ(control->x(), controlsLeft);
        // Both rectangles are compared in the dialog's own coordinates, so the control must lie
        // wholly inside the dialog.
        EXPECT_TRUE(dialog->rect().contains(control->geometry()));
        if (auto* list = qobject_cast<QComboBox*>(control)) {
            for (int i = 0; i < list->count(); ++i) {
                const int needed = list->fontMetrics().horizontalAdvance(list->itemText(i));
                // Leaves a 24-pixel allowance beyond the text's advance. An entry 150 pixels wide
                // therefore needs a box at least 174 wide.
                EXPECT_LE(needed + 24, list->width()) << list->itemText(i).toStdString();
            }
        }
    }
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_FALSE(label->wordWrap());
        EXPECT_GE(label->width(), label->sizeHint().width());
        // right() is inclusive (left + width - 1), so a label's last pixel column may equal the
        // controls' x but not pass it.
        EXPECT_LE(label->geometry().right(), controlsLeft);
    }
    // The title is measured in a bold copy of the dialog's font, and the dialog must be strictly
    // wider than that text.
    QFont title = dialog->font();
    title.setBold(true);
    EXPECT_GT(dialog->width(), QFontMetrics(title).horizontalAdvance(dialog->windowTitle()));
}

// A printer's TCP port is a number: what is not a digit cannot be typed.
TEST_F(SerialSetUpTest, PrinterPortTakesDigitsOnly) {
    MakePorts({3});
    auto dialog = Open({.printerType = 3, .printerIp = "127.0.0.7", .printerPort = 0});
    auto* port = Child<QLineEdit>(*dialog, "printerPortEdit");
    // Cleared first so the text afterwards consists only of the typed keys.
    port->clear();
    // The x is refused keystroke by keystroke, so "91x00" leaves "9100".
    QTest::keyClicks(port, "91x00");
    EXPECT_EQ(port->text().toStdString(), "9100");
}

TEST_F(SerialSetUpTest, ControlsFollowThePrinterType) {
    MakePorts({3});
    const struct {
        const char* type;
        bool width, portList, ip, port;
    } cases[] = {
        {"None", false, false, false, false},
        {"Default Windows printer", false, false, false, false},
        {"Ticket printer COM port", true, true, false, false},
        {"Ticket printer IP", true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Every case starts from an IP printer with address and port filled in. Switching away
        // then shows the edits being disabled and emptied, while choosing IP again keeps both
        // values.
        auto dialog = Open({.printerType = 3, .printerIp = "127.0.0.7", .printerPort = 9100});
        Choose(*dialog, "printerTypeList", c.type);
        EXPECT_EQ(Child<QComboBox>(*dialog, "paperWidthList")->isEnabled(), c.width);
        EXPECT_EQ(Child<QComboBox>(*dialog, "printerPortList")->isEnabled(), c.portList);
        auto* ip = Child<QLineEdit>(*dialog, "printerIpEdit");
        auto* port = Child<QLineEdit>(*dialog, "printerPortEdit");
        EXPECT_EQ(ip->isEnabled(), c.ip);
        EXPECT_EQ(port->isEnabled(), c.port);
        // Disabled edits are emptied and enabled ones keep the record's values.
        EXPECT_EQ(ip->text().isEmpty(), !c.ip) << "a disabled edit is emptied";
        EXPECT_EQ(port->text().isEmpty(), !c.port);
    }
}

// The choice reaches the record at once and Cancel does not take it back; the file stays.
TEST_F(SerialSetUpTest, PrinterTypeChoiceOutlivesCancel) {
    MakePorts({3});
    auto dialog = Open({.comPort = 3, .printerType = 3});
    Choose(*dialog, "printerTypeList", "None");
    // The pick is written to the shared record at once, before any OK.
    EXPECT_EQ(GetHostConfig().printerType, 0);
    dialog->reject();
    EXPECT_EQ(GetHostConfig().printerType, 0);
    // Rejecting writes no configuration file and starts no printer test.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("termbridge.ini")));
    EXPECT_EQ(printerTests_, 0);
}

TEST_F(SerialSetUpTest, OkWritesTheFile) {
    // Carries COM printer port 4 while the type is IP. The second case shows OK writing
    // PRINTER_COM_PRN_PORT as 0 and keeping the address and TCP port.
    const Settings ipPrinter{.comPort = 3, .printerComPort = 4, .printerType = 3, .printerIp = "127.0.0.7",
                             .printerPort = 9100, .loggingLevel = 2, .printerWidth = 1, .gsmUser = "shop",
                             .gsmPassword = "pa ss "};
    // Each expected file holds eleven KEY = "value" entries in a fixed order, each followed by
    // CRLF and a blank CRLF line. Numbers are written as quoted decimals.
    const struct {
        const char* name;
        Settings settings;
        std::vector<std::pair<const char*, const char*>> choices;  // list, entry
        const char* file;
        int pinpadPort;
        const char* pinpadDevice;
    } cases[] = {
        {"printer None clears the printer; tracing OFF",
         ipPrinter,
         {{"pinpadPortList", "COM4"}, {"tracingLevelList", "OFF"}, {"printerTypeList", "None"}},
         "PRINTER_IP = \"\"\r\n\r\nPRINTER_PORT = \"0\"\r\n\r\nCOM_PORT = \"4\"\r\n\r\n"
         "GSM_USER_NAME = \"shop\"\r\n\r\nGSM_PASSWORD = \"pa ss \"\r\n\r\nD2XX_NAME = \"\"\r\n\r\n"
         "PRINTER_D2XX_DEVICE_NAME = \"\"\r\n\r\nPRINTER_COM_PRN_PORT = \"0\"\r\n\r\n"
         "LOGGING_LEVEL = \"0\"\r\n\r\nPRINTER_WIDTH = \"0\"\r\n\r\nPRINTER_TYPE = \"0\"\r\n\r\n",
         4, ""},
        {"IP printer keeps address and port, drops the COM port",
         ipPrinter,
         {},
         "PRINTER_IP = \"127.0.0.7\"\r\n\r\nPRINTER_PORT = \"9100\"\r\n\r\nCOM_PORT = \"3\"\r\n\r\n"
         "GSM_USER_NAME = \"shop\"\r\n\r\nGSM_PASSWORD = \"pa ss \"\r\n\r\nD2XX_NAME = \"\"\r\n\r\n"
         "PRINTER_D2XX_DEVICE_NAME = \"\"\r\n\r\nPRINTER_COM_PRN_PORT = \"0\"\r\n\r\n"
         "LOGGING_LEVEL = \"2\"\r\n\r\nPRINTER_WIDTH = \"1\"\r\n\r\nPRINTER_TYPE = \"3\"\r\n\r\n",
         3, ""},
        {"FTDI pinpad and FTDI COM printer",
         {.comPort = 3, .printerType = 2, .printerIp = "stale", .printerPort = 1},
         {{"pinpadPortList", "D2XX-FT232R USB UART"}, {"printerPortList", "D2XX-Printer FT"}},
         "PRINTER_IP = \"\"\r\n\r\nPRINTER_PORT = \"0\"\r\n\r\nCOM_PORT = \"0\"\r\n\r\n"
         "GSM_USER_NAME = \"\"\r\n\r\nGSM_PASSWORD = \"\"\r\n\r\nD2XX_NAME = \"FT232R USB UART\"\r\n\r\n"
         "PRINTER_D2XX_DEVICE_NAME = \"Printer FT\"\r\n\r\nPRINTER_COM_PRN_PORT = \"0\"\r\n\r\n"
         "LOGGING_LEVEL = \"1\"\r\n\r\nPRINTER_WIDTH = \"0\"\r\n\r\nPRINTER_TYPE = \"2\"\r\n\r\n",
         0, "FT232R USB UART"},
        {"from an FTDI pinpad to COM4; a type the desktop does not know stays",
         {.d2xxName = "FT232R USB UART", .printerType = 4},
         {{"pinpadPortList", "COM4"}},
         "PRINTER_IP = \"\"\r\n\r\nPRINTER_PORT = \"0\"\r\n\r\nCOM_PORT = \"4\"\r\n\r\n"
         "GSM_USER_NAME = \"\"\r\n\r\nGSM_PASSWORD = \"\"\r\n\r\nD2XX_NAME = \"\"\r\n\r\n"
         "PRINTER_D2XX_DEVICE_NAME = \"FT232R USB UART\"\r\n\r\nPRINTER_COM_PRN_PORT = \"0\"\r\n\r\n"
         "LOGGING_LEVEL = \"1\"\r\n\r\nPRINTER_WIDTH = \"0\"\r\n\r\nPRINTER_TYPE = \"4\"\r\n\r\n",
         4, ""},
    };
    // In case three, both lists pick D2XX devices, so COM_PORT becomes 0, the names fill both D2XX
    // keys, and the stale IP and port are cleared. In case four, the pinpad moves to COM4 and
    // D2XX_NAME empties. The printer device name written is the first device the printer list fell
    // back to, and type 4 is written unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakePorts({3, 4});
        // Reset for each case, because the fixture and its counter live across all cases.
        printerTests_ = 0;
        auto dialog = Open(c.settings);
        // Seeds the dialog's pinpad outputs with a different device and port 9, so the checks
        // below show that accept overwrites them.
        dialog->SetPinpadPort("old device", 9, ComPortMap{});
        for (const auto& [list, entry] : c.choices) Choose(*dialog, list, entry);
        dialog->accept();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(ConfigFileText(), c.file);
        // A COM pick reports its number and an empty device; a D2XX pick reports port 0 and the
        // device name.
        EXPECT_EQ(dialog->PinpadPortNumber(), c.pinpadPort);
        EXPECT_EQ(dialog->PinpadDevice(), c.pinpadDevice);
        EXPECT_EQ(printerTests_, 1);
    }
}
