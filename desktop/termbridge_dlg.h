#pragma once
// The main window: status lines, the pinpad's six-line display and the buttons Transaction,
// Configuration and Exit. Worker threads reach it only through its UI hook.

#include <QDialog>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "desktop_ui_hook.h"
#include "host/host.h"
#include "port_enumeration.h"
#include "last_sale.h"
#include "serial_set_up.h"

class CColorStatic;
class QPushButton;

class CTermbridgeDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDisplayLines = 6;
    static constexpr int kDisplayFrame = 6;  // the display's element 6

    // parts: the running host's, which the window shows and drives.
    explicit CTermbridgeDlg(Host::Parts& parts, QWidget* parent = nullptr);
    ~CTermbridgeDlg() override;

    // Start-up before the window is shown: log, configuration, FTDI library, ports, the pinpad
    // link and the printer test. False when the program has to end (no port at all, or the
    // user cancelled the port set-up).
    bool StartUp();

    // Makes sure the pinpad link runs on a port that works, asking the user when it does not.
    // False when the user cancelled; with endOnCancel the window has then ended.
    bool SetUpPinpadPort(bool showFirst, bool endOnCancel);

    // The periodic checks: port and pinpad lines every second; internet line and link restart
    // every five.
    void OnPortTimer();
    void OnLinkTimer();

    // Reached from worker threads through the UI hook, always on this window's thread.
    void EnableTransactionButton(bool enable);
    // Off while the serial thread handles a pinpad request, but only once the request has run
    // for a while: the pinpad's short polls would make a click or a Tab miss the button.
    void EnableConfigurationButton(bool enable);
    void SetDisplayText(int element, const QString& text);
    void SetPrinterStatus(const QString& text, const QColor& colour);
    void OnGetAmount();
    // The last sale's outcome, shown under the status lines until the next sale starts.
    void OnSaleStarted(std::uint16_t typeCode, std::int32_t amount, const std::string& reference);
    void OnSaleEnded(const std::vector<std::uint8_t>& resultBlock);

    void OnTransaction();
    void OnConfiguration();
    // A till sale the pinpad has not taken yet is taken back (the Withdraw button, its expiry).
    void WithdrawTillSale(LastSale::State why);
    void ShowToday();
    // A second copy was started: this one comes to the front.
    void ShowToTheCashier();
    // Every way out of the window ends here: Exit, the close box, Alt+F4 (never Enter or Escape).
    void ExitProgram();

    // Escape: the host's window does not end on a stray key.
    void reject() override {}
    // A sale between the till and the pinpad: leaving now leaves its outcome to the pinpad.
    bool SaleUnderway() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateButtons();
    void CreateStatusLines();
    void CreateDisplay();
    bool AnyPortFound();
    void LoadLibraries();
    bool WaitForPinpadPort();
    void ShowPortFailure(int state);
    void StorePinpadPort();
    void EndWindow(int result);
    void CloseCleanUp();
    void ShowAbout();
    void ShowSale();
    void LoseOpenSale();
    void ShowKeptResult();
    // The port line and what hangs on it; and whether the pinpad talks.
    void ShowLinkState();
    void ShowPinpadHealth(int linkState, bool deviceGone);
    void SetPinpadLine(const QString& text, const QColor& colour);
    bool PinpadDeviceGone();
    bool PinpadReady();
    bool ConfiguredPinpadAbsent();
    void SetTransactionEnabled(bool enable);
    bool ConfirmLeavingDuringSale();
    void OnExitButton();
    void ClearDisplay();
    void RestFocus();
    void MarkTillSaleDelivered();

    Host::Parts& parts_;
    DesktopUiHook hook_;
    QPushButton* transactionButton_ = nullptr;
    QPushButton* configurationButton_ = nullptr;
    QPushButton* exitButton_ = nullptr;
    QPushButton* todayButton_ = nullptr;
    QPushButton* withdrawButton_ = nullptr;
    CColorStatic* printerLine_ = nullptr;
    CColorStatic* portLine_ = nullptr;
    CColorStatic* internetLine_ = nullptr;
    CColorStatic* libraryLine_ = nullptr;
    CColorStatic* pinpadLine_ = nullptr;
    std::array<CColorStatic*, kDisplayLines + 1> display_{};
    CColorStatic* saleLine_ = nullptr;

    bool inSetUp_ = true;  // holds the periodic link restart off
    bool portTested_ = false;
    bool amountDialogOpen_ = false;
    bool exiting_ = false;
    bool requestRunning_ = false;  // the serial thread handles a pinpad request
    QTimer requestTimer_;          // greys Configuration for a request that takes long
    // The pinpad's device as the link found it when it came up: gone means the pinpad is.
    std::string watchedDevice_;
    std::string watchedTarget_;  // where it led then: a pinpad plugged back is another device
    bool deviceLost_ = false;    // seen gone: stays so until this link ends

    // The transaction this window entered last, until the pinpad takes one: it tells the till's
    // sales from the cash register's.
    struct TillEntry {
        std::uint16_t typeCode;
        std::int32_t amount;
        std::string reference;
    };
    std::optional<TillEntry> tillEntry_;
    QTimer tillExpiry_;  // a till sale waits this long for the pinpad
    LastSale sale_;
    bool saleSeen_ = false;  // sale_ holds a sale this run has seen start
    bool saleOpen_ = false;  // taken by the pinpad, no outcome yet
    bool tillSaleOpen_ = false;  // the open sale is the till's: its result is delivered here

    // The pinpad port the window sets the link up with.
    int portNumber_ = 0;
    std::string d2xxDescription_;
    ComPortMap availablePorts_;

    QTimer portTimer_;  // timer 1
    QTimer linkTimer_;  // timer 5
};
