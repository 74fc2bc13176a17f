#include "termbridge_dlg.h"

#include <QAction>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "about_dlg.h"
#include "amount_dialog.h"
#include "artwork.h"
#include "beside_the_window.h"
#include "color_static.h"
#include "common/fixed_field.h"
#include "common/program.h"
#include "config/config_file.h"
#include "config/host_config.h"
#include "config/log.h"
#include "devices/devices.h"
#include "devices/serial_port_path.h"
#include "dialog_units.h"
#include "fit_to_screen.h"
#include "internet_check.h"
#include "host/health.h"
#include "host/host_parts.h"
#include "host/monitoring.h"
#include "output/output_state.h"
#include "output/printer_test.h"
#include "remote/remote_state.h"
#include "remote/rc_server.h"
#include "requests/request_state.h"
#include "requests/transaction.h"
#include "till_settings.h"
#include "today_dlg.h"
#include "trans_dlg.h"

namespace {

const QColor kDisplayBackground(189, 183, 107);
// The described grey (139, 137, 137) on the olive gives 1.64:1; the same grey, darker, gives
// 5.1:1 and still reads as an unlit display.
const QColor kDisplayText(64, 63, 63);

constexpr int kPortTimerMs = 1000;
constexpr int kLinkTimerMs = 5000;
constexpr int kPortWaitSteps = 20;
constexpr auto kPortWaitStep = std::chrono::milliseconds(100);
constexpr auto kExitPause = std::chrono::milliseconds(200);
// A printer test gives up on its own within its connection time-outs; the exit does not wait
// longer than that for it.
constexpr int kPrinterTestWaitMs = 10000;
// The pinpad's polls take a few milliseconds each; a request still running after this is a
// sale or a ticket, during which Configuration stays off.
constexpr int kLongRequestMs = 1500;

void WaitBrieflyForPrinterTests(OutputState& output) {
    const QDeadlineTimer deadline(kPrinterTestWaitMs);
    while (PrinterTestsRunning(output) > 0 && !deadline.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void StartPrinterTestQuietly(OutputState& output) { StartPrinterTest(output, ThreadIdLine::Skip); }

void SetStatus(CColorStatic* line, const QString& text, const QColor& colour) {
    line->setText(text);
    line->SetTextColour(colour);
}

CColorStatic* MakeStatusLine(const QString& text, const QColor& colour, const QRect& rect, QWidget* parent) {
    auto* line = new CColorStatic(text, parent);
    line->setGeometry(rect);
    line->SetTextColour(colour);
    return line;
}

}  // namespace

CTermbridgeDlg::CTermbridgeDlg(Host::Parts& parts, QWidget* parent) : QDialog(parent), parts_(parts), hook_(*this) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(ProgramIcon());
    // The described title stays first (cash-register tools look for it); the package's version
    // follows, since the described one no longer names what is installed.
    setWindowTitle(QStringLiteral("%1 (package %2)")
                       .arg(QString::fromLatin1(Program().versionText), QStringLiteral(TB_PACKAGE_VERSION)));
    setFixedSize(DialogSize(303, 234));

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("productPicture"));
    picture->setPixmap(ProductPicture());
    picture->setGeometry(20, 16, 249, 136);

    CreateButtons();
    CreateStatusLines();
    CreateDisplay();
    saleLine_ = new CColorStatic(QString(), this);
    saleLine_->setObjectName(QStringLiteral("saleLine"));
    saleLine_->setAccessibleName(QStringLiteral("Last sale"));
    saleLine_->setGeometry(PixelRect(20, 262, 340, 298));
    saleLine_->setWordWrap(true);
    saleLine_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Qt cannot extend the window manager's system menu; the about box is on the window's
    // own context menu instead, and on F1 for the keyboard.
    auto* about = new QAction(QStringLiteral("&About Termbridge..."), this);
    about->setShortcut(QKeySequence(Qt::Key_F1));
    connect(about, &QAction::triggered, this, &CTermbridgeDlg::ShowAbout);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    portTimer_.setInterval(kPortTimerMs);
    linkTimer_.setInterval(kLinkTimerMs);
    connect(&portTimer_, &QTimer::timeout, this, &CTermbridgeDlg::OnPortTimer);
    connect(&linkTimer_, &QTimer::timeout, this, &CTermbridgeDlg::OnLinkTimer);
    requestTimer_.setSingleShot(true);
    requestTimer_.setInterval(kLongRequestMs);
    connect(&requestTimer_, &QTimer::timeout, this, [this] { configurationButton_->setEnabled(false); });
    tillExpiry_.setSingleShot(true);
    connect(&tillExpiry_, &QTimer::timeout, this, [this] { WithdrawTillSale(LastSale::State::Expired); });

    SetUiHook(&hook_);
    FitToScreen(this);
}

CTermbridgeDlg::~CTermbridgeDlg() {
    hook_.Close();
    SetUiHook(nullptr);
}

void CTermbridgeDlg::CreateButtons() {
    const auto make = [this](const char* name, const char* text, int left) {
        auto* button = new QPushButton(QString::fromLatin1(text), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(left, 300, 100, 28);
        // Enter must not press whichever button has the focus, nor end the window.
        button->setAutoDefault(false);
        return button;
    };
    transactionButton_ = make("transactionButton", "&Transaction", 20);
    configurationButton_ = make("configurationButton", "&Configuration", 130);
    todayButton_ = make("todayButton", "To&day", 240);
    todayButton_->setGeometry(240, 300, 90, 28);
    exitButton_ = make("exitButton", "E&xit", 335);
    withdrawButton_ = make("withdrawButton", "&Withdraw", 345);
    withdrawButton_->setGeometry(345, 266, 90, 28);
    withdrawButton_->hide();
    // Stops the link: never where the focus rests or lands when Transaction goes grey, where a
    // stray Space would press it. The mouse and Alt+C reach it.
    configurationButton_->setFocusPolicy(Qt::NoFocus);
    transactionButton_->setEnabled(false);
    connect(transactionButton_, &QPushButton::clicked, this, &CTermbridgeDlg::OnTransaction);
    connect(configurationButton_, &QPushButton::clicked, this, &CTermbridgeDlg::OnConfiguration);
    connect(todayButton_, &QPushButton::clicked, this, &CTermbridgeDlg::ShowToday);
    connect(exitButton_, &QPushButton::clicked, this, &CTermbridgeDlg::OnExitButton);
    connect(withdrawButton_, &QPushButton::clicked, this, [this] { WithdrawTillSale(LastSale::State::Withdrawn); });
}

void CTermbridgeDlg::CreateStatusLines() {
    const QColor red = ToQColor(kDarkRed);
    const QColor black = ToQColor(kDefaultColour);
    printerLine_ = MakeStatusLine(QStringLiteral("Initializing...   "), black, PixelRect(20, 181, 360, 220), this);
    portLine_ = MakeStatusLine(QStringLiteral("COMM PORT NOT OK"), red, PixelRect(20, 160, 360, 180), this);
    // Not known yet is not an alarm: the test's text comes in the default colour.
    internetLine_ = MakeStatusLine(QStringLiteral("Testing internet..."), black, PixelRect(20, 221, 360, 241), this);
    libraryLine_ = MakeStatusLine(QStringLiteral("Testing DLLs..."), black, PixelRect(20, 241, 360, 261), this);
    printerLine_->setObjectName(QStringLiteral("printerLine"));
    portLine_->setObjectName(QStringLiteral("portLine"));
    internetLine_->setObjectName(QStringLiteral("internetLine"));
    libraryLine_->setObjectName(QStringLiteral("libraryLine"));
    printerLine_->setAccessibleName(QStringLiteral("Printer"));
    portLine_->setAccessibleName(QStringLiteral("Pinpad port"));
    internetLine_->setAccessibleName(QStringLiteral("Internet"));
    libraryLine_->setAccessibleName(QStringLiteral("D2XX library"));
    // Under the pinpad's display: whether the pinpad itself talks, which an open port does not
    // tell.
    pinpadLine_ = MakeStatusLine(QString(), black, PixelRect(276, 124, 434, 152), this);
    pinpadLine_->setObjectName(QStringLiteral("pinpadLine"));
    pinpadLine_->setAccessibleName(QStringLiteral("Pinpad"));
    pinpadLine_->setWordWrap(true);
    printerLine_->setWordWrap(true);
}

// The frame first, so that the six lines lie on top of it. The lines are 20 pixels high but
// only 15 apart; their text sits at the top so that the next line does not cover it.
void CTermbridgeDlg::CreateDisplay() {
    auto* frame = new CColorStatic(QString(), this);
    frame->setObjectName(QStringLiteral("displayFrame"));
    frame->setGeometry(PixelRect(276, 16, 434, 119));
    frame->setFrameShape(QFrame::Box);
    frame->SetBackgroundColour(kDisplayBackground);
    // Where the focus rests: the display reads out what the pinpad shows, and a stray key
    // there starts nothing.
    frame->setFocusPolicy(Qt::StrongFocus);
    frame->setAccessibleName(QStringLiteral("Pinpad display"));
    display_[kDisplayFrame] = frame;

    QFont font = this->font();
    font.setPixelSize(12);
    for (int i = 0; i < kDisplayLines; ++i) {
        auto* line = new CColorStatic(QString(), this);
        line->setObjectName(QStringLiteral("displayLine%1").arg(i));
        line->setAccessibleName(QStringLiteral("Pinpad display line %1").arg(i + 1));
        line->setGeometry(280, 20 + 15 * i, 150, 20);
        line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        line->setFont(font);
        line->SetBackgroundColour(kDisplayBackground);
        line->SetTextColour(kDisplayText);
        display_[static_cast<std::size_t>(i)] = line;
    }
}

bool CTermbridgeDlg::StartUp() {
    OpenLog();
    ApplyStartupConfiguration();
    LogMessage("Termbridge starting...");
    inSetUp_ = true;
    linkTimer_.start();
    portTimer_.start();
    portTested_ = false;
    LoadLibraries();
    OnLinkTimer();  // the internet line at once, not after five seconds

    const HostConfig config = GetHostConfig();
    portNumber_ = config.comPort;
    d2xxDescription_ = config.d2xxName;

    // A configured pinpad that is not plugged in yet is picked up by the five-second restart once
    // it is there; with no port configured there is nothing to wait for.
    if (!AnyPortFound()) {
        LogMessage("No comm ports!");
        if (!ConfiguredPinpadAbsent()) {
            QMessageBox::information(this, QStringLiteral("Termbridge"), QStringLiteral("No free COM ports found!"));
            CloseCleanUp();
            return false;
        }
    }

    parts_.link.SerialPortInitialized.store(0);
    parts_.requests.ClearAllowedTransactions();
    transactionButton_->setEnabled(false);

    if (!portTested_ && ConfiguredPinpadAbsent()) {
        LogMessage("Pinpad not there yet: waiting for it");
        StartMonitoring(true);
        inSetUp_ = false;
    } else if (!portTested_) {
        if (!SetUpPinpadPort(false, true)) return false;
        portTested_ = true;
    }
    ModifyHostConfig([this](HostConfig& stored) { stored.comPort = portNumber_; });
    WriteConfiguration();
    StartPrinterTestQuietly(parts_.output);
    ShowKeptResult();
    ShowLinkState();
    RestFocus();
    return true;
}

// A COM port is configured, but it is not there: the pinpad is unplugged. (An FTDI device that
// is missing gets the boxes and the settings as before.)
bool CTermbridgeDlg::ConfiguredPinpadAbsent() {
    if (!d2xxDescription_.empty() || portNumber_ < 1 || portNumber_ > kMaxComPort) return false;
    return !availablePorts_.test(static_cast<std::size_t>(portNumber_ - 1));
}

// COM ports work without the FTDI library; the user is told that FTDI devices will not.
void CTermbridgeDlg::LoadLibraries() {
    if (parts_.devices.pinpadD2xx.LoadD2xx() == 0) {
        LogMessage("Ftd2xx.dll installed ok");
        SetStatus(libraryLine_, QStringLiteral("D2XX library installed"), ToQColor(kDarkGreen));
    } else {
        LogMessage("Ftd2xx.dll NOT installed");
        SetStatus(libraryLine_, QStringLiteral("D2XX library NOT installed"), ToQColor(kDarkRed));
        // Beside the window like every other box: the link and the remote control start meanwhile.
        Ui().ShowMessage("Warning: Ftd2xx.dll not accessible! FTD2XX device not used", "Termbridge",
                         MessageIcon::Exclamation);
    }
    parts_.devices.printerD2xx.LoadD2xx();
}

bool CTermbridgeDlg::AnyPortFound() {
    availablePorts_ = EnumeratePinpadPorts();
    return availablePorts_.any() || CountD2xxDevices(parts_.devices.pinpadD2xx) > 0;
}

// The port line is brought up to date first: Transaction never shows enabled beside "COM PORT
// NOT OK".
void CTermbridgeDlg::EnableTransactionButton(bool enable) {
    if (enable) ShowLinkState();
    SetTransactionEnabled(enable && parts_.link.SerialPortInitialized.load() == 1 && !deviceLost_);
}

// A button going grey would hand the focus on to the next one: it goes to the display instead.
void CTermbridgeDlg::SetTransactionEnabled(bool enable) {
    const bool hadFocus = transactionButton_->hasFocus();
    transactionButton_->setEnabled(enable);
    if (!enable && hadFocus) RestFocus();
}

void CTermbridgeDlg::EnableConfigurationButton(bool enable) {
    requestRunning_ = !enable;
    if (enable) {
        requestTimer_.stop();
        configurationButton_->setEnabled(true);
    } else if (!requestTimer_.isActive()) {
        requestTimer_.start();
    }
}

void CTermbridgeDlg::SetDisplayText(int element, const QString& text) {
    if (element < 0 || element > kDisplayFrame) return;
    display_[static_cast<std::size_t>(element)]->setText(text);
    QStringList lines;
    for (int i = 0; i < kDisplayLines; ++i) lines << display_[static_cast<std::size_t>(i)]->text();
    display_[kDisplayFrame]->setAccessibleDescription(lines.join(QLatin1Char('\n')));
}

void CTermbridgeDlg::ClearDisplay() {
    for (int i = 0; i < kDisplayLines; ++i) SetDisplayText(i, QString());
}

// A ticket printer on a COM port or the network is only tested; tickets go to the default
// printer. Its line says so, beside the test's described text.
void CTermbridgeDlg::SetPrinterStatus(const QString& text, const QColor& colour) {
    const std::int32_t kind = GetHostConfig().printerType;
    const bool testedOnly = kind == static_cast<std::int32_t>(PrinterKind::ComPort) ||
                            kind == static_cast<std::int32_t>(PrinterKind::Ethernet);
    const bool tested = text.startsWith(QStringLiteral("Printer available")) ||
                        text.startsWith(QStringLiteral("Printer NOT available"));
    const QString shown =
        testedOnly && tested ? text + QStringLiteral(" (tested only: tickets print on the default printer)") : text;
    SetStatus(printerLine_, shown, colour);
}

// The pinpad asks for an amount. A question that comes while the box is still open (the
// pinpad gave up waiting and asked again) is answered by that same box.
void CTermbridgeDlg::OnGetAmount() {
    if (amountDialogOpen_) return;
    amountDialogOpen_ = true;
    AmountDialog dialog(0, this);
    const bool confirmed = dialog.exec() == QDialog::Accepted;
    parts_.requests.AmountAnswer.store(confirmed ? dialog.Amount() : -2);
    amountDialogOpen_ = false;
}

// A sale goes out only to a pinpad that is there; then it is shown waiting, with Withdraw, until
// the pinpad takes it or it expires.
void CTermbridgeDlg::OnTransaction() {
    CTransDlg dialog(parts_.requests, this);
    FitToScreen(&dialog);
    const int ended = dialog.exec();
    RestFocus();
    if (ended != QDialog::Accepted) return;
    if (!PinpadReady()) {
        LogMessage("Till sale not sent: the pinpad is not connected");
        QMessageBox::warning(this, QStringLiteral("Pinpad not connected"),
                             QStringLiteral("The pinpad is not connected: the sale was not sent."));
        return;
    }
    tillEntry_ = TillEntry{dialog.TypeCode(), dialog.Amount(), dialog.MerchantReference()};
    parts_.requests.AmountAnswer.store(dialog.Amount());
    // The desktop replaces a transaction that is still pending instead of refusing it.
    parts_.requests.SetPendingTransaction(dialog.TypeCode(), dialog.Amount(), dialog.ClientGsmNumber(),
                                          dialog.MerchantReference(), false);
    SetTransactionEnabled(false);
    sale_ = LastSale{};
    sale_.state = LastSale::State::Waiting;
    sale_.typeCode = dialog.TypeCode();
    sale_.amount = dialog.Amount();
    sale_.reference = dialog.MerchantReference();
    sale_.origin = LastSale::Origin::Till;
    withdrawButton_->show();
    tillExpiry_.start(static_cast<int>(ReadNumberSetting(kTillSaleExpirySetting)) * 1000);
    ShowSale();
}

void CTermbridgeDlg::WithdrawTillSale(LastSale::State why) {
    if (sale_.state != LastSale::State::Waiting) return;
    tillExpiry_.stop();
    withdrawButton_->hide();
    // The pinpad may have taken it a moment ago: its start, queued, then shows it in progress.
    parts_.requests.ClearPendingTransaction();
    sale_.state = why;
    ShowSale();
}

bool CTermbridgeDlg::PinpadReady() {
    return parts_.link.SerialPortInitialized.load() == 1 && !PinpadDeviceGone() && (requestRunning_ || LinkTalking());
}

bool CTermbridgeDlg::SaleUnderway() const { return saleOpen_ || sale_.state == LastSale::State::Waiting; }

void CTermbridgeDlg::ShowToday() {
    CTodayDlg today(parts_, this);
    FitToScreen(&today);
    today.exec();
    RestFocus();
}

// After a dialog the focus goes back to the display, not to a button a stray key would press.
void CTermbridgeDlg::RestFocus() { display_[kDisplayFrame]->setFocus(); }

void CTermbridgeDlg::ShowToTheCashier() {
    LogMessage("Another copy was started: this window is brought to the front");
    showNormal();
    raise();
    activateWindow();
}

void CTermbridgeDlg::OnSaleStarted(std::uint16_t typeCode, std::int32_t amount, const std::string& reference) {
    const bool fromTill = tillEntry_ && tillEntry_->typeCode == typeCode && tillEntry_->amount == amount &&
                          tillEntry_->reference == reference;
    tillEntry_.reset();
    tillExpiry_.stop();
    withdrawButton_->hide();
    sale_ = LastSale{};
    sale_.typeCode = typeCode;
    sale_.amount = amount;
    sale_.reference = reference;
    sale_.origin = fromTill ? LastSale::Origin::Till : LastSale::Origin::CashRegister;
    saleSeen_ = true;
    saleOpen_ = true;
    ShowSale();
}

// A result that arrives after the sale was given up for lost is still the true outcome. One of
// a sale this run did not see start (the pinpad finishing what the earlier run handed over)
// cannot say who started it.
void CTermbridgeDlg::OnSaleEnded(const std::vector<std::uint8_t>& resultBlock) {
    LastSale ended = sale_;
    if (!ReadResultBlock(resultBlock, ended)) return;
    if (!saleSeen_ || ended.amount != sale_.amount || ended.reference != sale_.reference) {
        ended.origin = LastSale::Origin::EarlierRun;
    }
    sale_ = ended;
    saleSeen_ = true;
    saleOpen_ = false;
    if (ended.origin == LastSale::Origin::Till) MarkTillSaleDelivered();
    ShowSale();
}

// No cash register polls a till sale: its result has reached the one who started it, here.
void CTermbridgeDlg::MarkTillSaleDelivered() {
    TransactionBlock delivered;
    parts_.requests.TakeTransactionResult(delivered);
}

// A result that no cash register collected before the earlier run ended: the journal brought it
// back, and the cashier sees it until the next sale.
void CTermbridgeDlg::ShowKeptResult() {
    if (saleSeen_) return;
    const std::vector<JournalTransaction> journal = parts_.journal.Transactions();
    for (auto t = journal.rbegin(); t != journal.rend(); ++t) {
        LastSale earlier;
        if (!ReadResultBlock(t->result, earlier)) continue;
        earlier.origin = LastSale::Origin::EarlierRun;
        earlier.typeCode = t->typeCode;
        earlier.endedMs = t->resultMs;
        sale_ = earlier;
        ShowSale();
        return;
    }
}

// The link went down between the pinpad taking the sale and its outcome.
void CTermbridgeDlg::LoseOpenSale() {
    if (!saleOpen_) return;
    saleOpen_ = false;
    sale_.state = LastSale::State::Lost;
    // What the pinpad showed last belongs to the lost sale, not to what happens next.
    ClearDisplay();
    ShowSale();
}

void CTermbridgeDlg::ShowSale() {
    const QString text = LastSaleText(sale_);
    const bool approved = sale_.state == LastSale::State::Approved;
    const bool open = sale_.state == LastSale::State::InProgress || sale_.state == LastSale::State::Waiting;
    saleLine_->setText(text);
    saleLine_->setToolTip(text);
    saleLine_->SetTextColour(open ? ToQColor(kDefaultColour) : ToQColor(approved ? kDarkGreen : kDarkRed));
    // The log reads the same in every locale.
    LogMessage("Outcome shown: %s", LastSaleText(sale_, QLocale::c()).toLatin1().constData());
}

bool CTermbridgeDlg::SetUpPinpadPort(bool showFirst, bool endOnCancel) {
    inSetUp_ = true;
    CD2xxDevice& pinpad = parts_.devices.pinpadD2xx;
    const PortSources sources{EnumeratePinpadPorts, [&pinpad] { return ListD2xxDevices(pinpad); }};
    SerialSetUp dialog([this] { StartPrinterTestQuietly(parts_.output); }, sources, this);
    bool succeeded = false;
    for (;;) {
        dialog.SetPinpadPort(d2xxDescription_, portNumber_, availablePorts_);
        const bool noPort = (portNumber_ < 1 || portNumber_ > kMaxComPort) && d2xxDescription_.empty();
        if (showFirst || noPort) {
            if (dialog.exec() != QDialog::Accepted) break;
            availablePorts_ = dialog.AvailablePorts();
        }
        portNumber_ = dialog.PinpadPortNumber();
        d2xxDescription_ = dialog.PinpadDevice();
        StorePinpadPort();
        StartMonitoring(true);
        if (WaitForPinpadPort()) {
            succeeded = true;
            break;
        }
        ShowPortFailure(parts_.link.SerialPortInitialized.load());
        // A thread still trying the old port must not share the line with the next one.
        if (IsSerialThreadAlive()) StopMonitoring();
        showFirst = true;
    }
    if (!succeeded && endOnCancel) EndWindow(QDialog::Rejected);
    inSetUp_ = false;
    return succeeded;
}

// The serial thread takes its line settings from the configuration when it starts.
void CTermbridgeDlg::StorePinpadPort() {
    watchedDevice_.clear();
    deviceLost_ = false;
    ModifyHostConfig([this](HostConfig& config) {
        config.comPort = portNumber_;
        CopyToField(config.d2xxName, sizeof config.d2xxName, d2xxDescription_);
    });
}

bool CTermbridgeDlg::WaitForPinpadPort() {
    for (int step = 0; step < kPortWaitSteps && parts_.link.SerialPortInitialized.load() == 0; ++step) {
        std::this_thread::sleep_for(kPortWaitStep);
    }
    return parts_.link.SerialPortInitialized.load() == 1;
}

void CTermbridgeDlg::ShowPortFailure(int state) {
    const QString text = state == -1 ? QStringLiteral("COM port initialization failed...")
                                     : QStringLiteral("COM port initialization failed due to timeout...");
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"), text, QMessageBox::Ok, this);
    box.exec();
}

void CTermbridgeDlg::OnPortTimer() { ShowLinkState(); }

// A pinpad pulled while the serial thread waits on a long request (a slow sale) leaves the link
// up for many seconds: its device gone is the pinpad gone. Support can then move the port.
void CTermbridgeDlg::ShowLinkState() {
    const int state = parts_.link.SerialPortInitialized.load();
    const bool deviceGone = state == 1 && PinpadDeviceGone();
    if (state != 1) {
        watchedDevice_.clear();
        deviceLost_ = false;
    }
    if (state == 1 && !deviceGone) {
        SetStatus(portLine_, QStringLiteral("COM PORT OK"), ToQColor(kDarkGreen));
    } else {
        SetStatus(portLine_, QStringLiteral("COM PORT NOT OK"), ToQColor(kDarkRed));
        SetTransactionEnabled(false);
        LoseOpenSale();
        requestTimer_.stop();
        configurationButton_->setEnabled(true);
    }
    ShowPinpadHealth(state, deviceGone);
}

// The link watches the device it came up on. Only a device that existed then is watched (an
// FTDI device has no path here). A pinpad plugged back while the old link still runs is another
// device, which that link does not serve: gone stays gone until the link ends.
bool CTermbridgeDlg::PinpadDeviceGone() {
    if (deviceLost_) return true;
    std::error_code error;
    if (watchedDevice_.empty()) {
        if (!d2xxDescription_.empty()) return false;
        const std::string device = SerialPortPath(portNumber_);
        if (std::filesystem::exists(device, error)) {
            watchedDevice_ = device;
            watchedTarget_ = std::filesystem::canonical(device, error).string();
        }
        return false;
    }
    const bool exists = std::filesystem::exists(watchedDevice_, error);
    if (error) return false;
    const std::string target = exists ? std::filesystem::canonical(watchedDevice_, error).string() : std::string();
    deviceLost_ = !exists || (!error && target != watchedTarget_);
    return deviceLost_;
}

void CTermbridgeDlg::ShowPinpadHealth(int linkState, bool deviceGone) {
    const QColor red = ToQColor(kDarkRed);
    if (linkState != 1) {
        SetPinpadLine(QStringLiteral("Pinpad: link down"), red);
    } else if (deviceGone) {
        SetPinpadLine(QStringLiteral("Pinpad: device gone"), red);
    } else if (requestRunning_ || LinkTalking()) {
        // A request being handled is the pinpad waiting for this host, not silent.
        SetPinpadLine(QStringLiteral("Pinpad talking"), ToQColor(kDarkGreen));
    } else if (LastFrameAge(parts_.link)) {
        SetPinpadLine(QStringLiteral("Pinpad silent"), red);
    } else {
        SetPinpadLine(QStringLiteral("Pinpad: no frame yet"), red);
    }
}

// Each change is logged: support reads back what the cashier was shown.
void CTermbridgeDlg::SetPinpadLine(const QString& text, const QColor& colour) {
    if (pinpadLine_->text() != text) LogMessage("Pinpad shown: %s", text.toLatin1().constData());
    SetStatus(pinpadLine_, text, colour);
}

void CTermbridgeDlg::OnLinkTimer() {
    if (InternetConnectionConfigured()) {
        SetStatus(internetLine_, QStringLiteral("Internet Available / Configured"), ToQColor(kDarkGreen));
    } else {
        SetStatus(internetLine_, QStringLiteral("Internet Not available"), ToQColor(kDarkRed));
    }
    // A thread that is still opening the port is not the link being down.
    const bool heldOff = inSetUp_ || parts_.remote.InsideConfigDialog.load() != 0 || exiting_;
    if (parts_.link.SerialPortInitialized.load() != 1 && !heldOff && !IsSerialThreadAlive()) {
        ReadConfiguration();
        watchedDevice_.clear();
        deviceLost_ = false;
        StartMonitoring(true);
    }
}

void CTermbridgeDlg::OnConfiguration() {
    // The restart timer must not bring the link back while it is being stopped.
    inSetUp_ = true;
    StopMonitoring();
    LoseOpenSale();
    ReadConfiguration();
    const bool chosen = SetUpPinpadPort(true, false);
    RestFocus();
    if (!chosen) return;
    ShowLinkState();
    portTested_ = true;
    ModifyHostConfig([this](HostConfig& config) { config.comPort = portNumber_; });
    WriteConfiguration();
}

// The close box, Alt+F4 and the system menu end the program as Exit does.
void CTermbridgeDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (ConfirmLeavingDuringSale()) ExitProgram();
}

void CTermbridgeDlg::OnExitButton() {
    if (ConfirmLeavingDuringSale()) ExitProgram();
}

bool CTermbridgeDlg::ConfirmLeavingDuringSale() {
    if (exiting_ || !SaleUnderway()) return true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Close during a sale"),
                    QStringLiteral("A sale is under way: %1\nClose Termbridge anyway?").arg(LastSaleText(sale_)),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("closeDuringSaleQuestion"));
    box.setDefaultButton(QMessageBox::No);
    const bool leave = box.exec() == QMessageBox::Yes;
    LogMessage("Close during a sale: %s", leave ? "confirmed" : "cancelled");
    return leave;
}

void CTermbridgeDlg::ExitProgram() { EndWindow(QDialog::Accepted); }

// Stops the link and the remote-control server before the window goes, so that no worker
// touches a control or the log after it.
// The stops take seconds during a sale: the window keeps painting meanwhile and says why it waits.
void CTermbridgeDlg::EndWindow(int result) {
    if (exiting_) return;
    // A sale nobody will watch any more must not charge the next card presented.
    WithdrawTillSale(LastSale::State::Withdrawn);
    exiting_ = true;
    // From here on no worker waits for this window.
    hook_.Close();
    portTimer_.stop();
    linkTimer_.stop();
    requestTimer_.stop();
    for (QPushButton* button : {transactionButton_, configurationButton_, todayButton_, exitButton_}) {
        button->setEnabled(false);
    }
    SetPinpadLine(QStringLiteral("Stopping the pinpad link..."), ToQColor(kDefaultColour));
    setCursor(Qt::WaitCursor);
    RunBesideTheWindow([this] {
        StopMonitoring();
        std::this_thread::sleep_for(kExitPause);
        StopRcServer(parts_.remote);
        std::this_thread::sleep_for(kExitPause);
        WaitBrieflyForPrinterTests(parts_.output);
    });
    CloseCleanUp();
    done(result);
    CloseLog();
}

void CTermbridgeDlg::CloseCleanUp() {
    portTimer_.stop();
    linkTimer_.stop();
    WaitBrieflyForPrinterTests(parts_.output);
}

void CTermbridgeDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}
