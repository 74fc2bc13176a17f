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
#include "color_static.h"
#include "common/fixed_field.h"
#include "common/program.h"
#include "config/config_file.h"
#include "config/host_config.h"
#include "config/log.h"
#include "devices/devices.h"
#include "devices/serial_port_path.h"
#include "dialog_units.h"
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
    saleLine_->setGeometry(PixelRect(20, 266, 434, 292));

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

    SetUiHook(&hook_);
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
    exitButton_ = make("exitButton", "Exit", 335);
    transactionButton_->setEnabled(false);
    connect(transactionButton_, &QPushButton::clicked, this, &CTermbridgeDlg::OnTransaction);
    connect(configurationButton_, &QPushButton::clicked, this, &CTermbridgeDlg::OnConfiguration);
    connect(exitButton_, &QPushButton::clicked, this, &CTermbridgeDlg::ExitProgram);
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
    // Under the pinpad's display: whether the pinpad itself talks, which an open port does not
    // tell.
    pinpadLine_ = MakeStatusLine(QString(), black, PixelRect(276, 124, 434, 152), this);
    pinpadLine_->setObjectName(QStringLiteral("pinpadLine"));
    pinpadLine_->setWordWrap(true);
}

// The frame first, so that the six lines lie on top of it. The lines are 20 pixels high but
// only 15 apart; their text sits at the top so that the next line does not cover it.
void CTermbridgeDlg::CreateDisplay() {
    auto* frame = new CColorStatic(QString(), this);
    frame->setObjectName(QStringLiteral("displayFrame"));
    frame->setGeometry(PixelRect(276, 16, 434, 119));
    frame->setFrameShape(QFrame::Box);
    frame->SetBackgroundColour(kDisplayBackground);
    display_[kDisplayFrame] = frame;

    QFont font = this->font();
    font.setPixelSize(12);
    for (int i = 0; i < kDisplayLines; ++i) {
        auto* line = new CColorStatic(QString(), this);
        line->setObjectName(QStringLiteral("displayLine%1").arg(i));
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

    if (!AnyPortFound()) {
        LogMessage("No comm ports!");
        QMessageBox::information(this, QStringLiteral("Termbridge"), QStringLiteral("No free COM ports found!"));
        CloseCleanUp();
        return false;
    }

    const HostConfig config = GetHostConfig();
    portNumber_ = config.comPort;
    d2xxDescription_ = config.d2xxName;

    parts_.link.SerialPortInitialized.store(0);
    parts_.requests.ClearAllowedTransactions();
    transactionButton_->setEnabled(false);

    if (!portTested_) {
        if (!SetUpPinpadPort(false, true)) return false;
        portTested_ = true;
    }
    ModifyHostConfig([this](HostConfig& stored) { stored.comPort = portNumber_; });
    WriteConfiguration();
    StartPrinterTestQuietly(parts_.output);
    ShowKeptResult();
    ShowLinkState();
    return true;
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
    transactionButton_->setEnabled(enable && parts_.link.SerialPortInitialized.load() == 1);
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
}

void CTermbridgeDlg::SetPrinterStatus(const QString& text, const QColor& colour) {
    SetStatus(printerLine_, text, colour);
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

void CTermbridgeDlg::OnTransaction() {
    CTransDlg dialog(parts_.requests, this);
    if (dialog.exec() != QDialog::Accepted) return;
    tillEntry_ = TillEntry{dialog.TypeCode(), dialog.Amount(), dialog.MerchantReference()};
    parts_.requests.AmountAnswer.store(dialog.Amount());
    // The desktop replaces a transaction that is still pending instead of refusing it.
    parts_.requests.SetPendingTransaction(dialog.TypeCode(), dialog.Amount(), dialog.ClientGsmNumber(),
                                          dialog.MerchantReference(), false);
    transactionButton_->setEnabled(false);
}

void CTermbridgeDlg::OnSaleStarted(std::uint16_t typeCode, std::int32_t amount, const std::string& reference) {
    const bool fromTill = tillEntry_ && tillEntry_->typeCode == typeCode && tillEntry_->amount == amount &&
                          tillEntry_->reference == reference;
    tillEntry_.reset();
    sale_ = LastSale{};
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
    ShowSale();
}

// A result that no cash register collected before the earlier run ended: the journal brought it
// back, and the cashier sees it until the next sale.
void CTermbridgeDlg::ShowKeptResult() {
    if (saleSeen_) return;
    TransactionBlock kept;
    if (!parts_.requests.PeekTransactionResult(kept)) return;
    LastSale earlier;
    if (!ReadResultBlock({kept.begin(), kept.end()}, earlier)) return;
    earlier.origin = LastSale::Origin::EarlierRun;
    sale_ = earlier;
    ShowSale();
}

// The link went down between the pinpad taking the sale and its outcome.
void CTermbridgeDlg::LoseOpenSale() {
    if (!saleOpen_) return;
    saleOpen_ = false;
    sale_.state = LastSale::State::Lost;
    ShowSale();
}

void CTermbridgeDlg::ShowSale() {
    const QString text = LastSaleText(sale_);
    const bool approved = sale_.state == LastSale::State::Approved;
    const bool open = sale_.state == LastSale::State::InProgress;
    saleLine_->setText(saleLine_->fontMetrics().elidedText(text, Qt::ElideRight, saleLine_->width()));
    saleLine_->setToolTip(text);
    saleLine_->SetTextColour(open ? ToQColor(kDefaultColour) : ToQColor(approved ? kDarkGreen : kDarkRed));
    LogMessage("Outcome shown: %s", text.toLatin1().constData());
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
    if (state != 1) watchedDevice_.clear();
    if (state == 1 && !deviceGone) {
        SetStatus(portLine_, QStringLiteral("COM PORT OK"), ToQColor(kDarkGreen));
    } else {
        SetStatus(portLine_, QStringLiteral("COM PORT NOT OK"), ToQColor(kDarkRed));
        transactionButton_->setEnabled(false);
        LoseOpenSale();
        requestTimer_.stop();
        configurationButton_->setEnabled(true);
    }
    ShowPinpadHealth(state, deviceGone);
}

// The link watches the device it came up on. Only a device that existed then is watched (an
// FTDI device has no path here).
bool CTermbridgeDlg::PinpadDeviceGone() {
    std::error_code error;
    if (watchedDevice_.empty()) {
        if (!d2xxDescription_.empty()) return false;
        const std::string device = SerialPortPath(portNumber_);
        if (std::filesystem::exists(device, error)) watchedDevice_ = device;
        return false;
    }
    return !std::filesystem::exists(watchedDevice_, error) && !error;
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
        StartMonitoring(true);
    }
}

void CTermbridgeDlg::OnConfiguration() {
    // The restart timer must not bring the link back while it is being stopped.
    inSetUp_ = true;
    StopMonitoring();
    LoseOpenSale();
    ReadConfiguration();
    if (!SetUpPinpadPort(true, false)) return;
    ShowLinkState();
    portTested_ = true;
    ModifyHostConfig([this](HostConfig& config) { config.comPort = portNumber_; });
    WriteConfiguration();
}

// The close box, Alt+F4 and the system menu end the program as Exit does.
void CTermbridgeDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    ExitProgram();
}

void CTermbridgeDlg::ExitProgram() { EndWindow(QDialog::Accepted); }

// Stops the link and the remote-control server before the window goes, so that no worker
// touches a control or the log after it.
// The stops take seconds during a sale: the window keeps painting meanwhile and says why it waits.
void CTermbridgeDlg::EndWindow(int result) {
    if (exiting_) return;
    exiting_ = true;
    // From here on no worker waits for this window.
    hook_.Close();
    portTimer_.stop();
    linkTimer_.stop();
    requestTimer_.stop();
    for (QPushButton* button : {transactionButton_, configurationButton_, exitButton_}) button->setEnabled(false);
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

void CTermbridgeDlg::RunBesideTheWindow(const std::function<void()>& work) {
    QEventLoop loop;
    std::thread worker([&loop, &work] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Painting and timers only: the window is ending, nothing typed or clicked starts anything.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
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
