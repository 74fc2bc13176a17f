/*
 * Builds and runs the communication settings dialog. Controls are created in tab order at
 * dialog-unit places, then lined up by PlaceRows and grown to fit. Each show that the program
 * makes reloads the host configuration and lists the COM ports and D2XX devices. It then fills the
 * lists and preselects them. OK copies the controls into a HostConfig and refuses text the
 * configuration file cannot keep. Otherwise it stores and writes the config and runs the
 * printer-test callback. Choosing a printer type is recorded at once.
 */
#include "serial_set_up.h"

#include <QComboBox>
#include <QRegularExpressionValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ansi_qstring.h"
#include "common/fixed_field.h"
#include "common/ui_hook.h"
#include "config/config_file.h"
#include "config/config_writer.h"
#include "config/host_config.h"
#include "dialog_units.h"
#include "fit_to_screen.h"

namespace {

// A list entry's shown text and the value stored in the configuration for it.
struct NamedValue {
    const char* text;
    int value;
};

// Stored by value, not by position: "Detailed" is first in the list but stores 2.
constexpr NamedValue kTracingLevels[] = {{"Detailed", 2}, {"Normal", 1}, {"OFF", 0}};
constexpr NamedValue kPaperWidths[] = {{"57 mm", 0}, {"79 mm", 1}};
// PRINTER_TYPE is the index of the entry.
constexpr const char* kPrinterTypes[] = {"None", "Default Windows printer", "Ticket printer COM port",
                                         "Ticket printer IP"};

// 4 types; a stored type outside 0..3 selects no entry.
constexpr int kPrinterTypeCount = static_cast<int>(std::size(kPrinterTypes));
// Devices beyond this count are dropped before the port lists are filled.
constexpr std::size_t kMaxD2xxDevices = 63;
// These limits are both the edits' maximum lengths and the lengths passed to ToAnsi on OK.
constexpr int kGsmTextLimit = 64;
constexpr int kPrinterIpLimit = 63;
constexpr int kPrinterPortLimit = 6;

// Port entries read "D2XX-" plus a device description or "COM" plus a number; the prefix decides
// which configuration field OK fills.
const QString kD2xxPrefix = QStringLiteral("D2XX-");
const QString kComPrefix = QStringLiteral("COM");

// Passes the array's real size, so a call cannot get the field length wrong.
template <std::size_t N>
void CopyText(char (&field)[N], const std::string& text) {
    CopyToField(field, N, text);
}

// Each entry keeps its value as item data, which SelectValue and SelectedValueOr look up.
void FillList(QComboBox* list, const NamedValue* entries, std::size_t count) {
    list->clear();
    for (std::size_t i = 0; i < count; ++i) list->addItem(QString::fromLatin1(entries[i].text), entries[i].value);
}

// The entry for a value, or none when no entry has it.
void SelectValue(QComboBox* list, int value) { list->setCurrentIndex(list->findData(value)); }

// The list's value when an entry is selected, else the value kept so far.
template <typename T>
T SelectedValueOr(const QComboBox* list, T kept) {
    // With no entry selected (index -1), e.g. when the stored value matched no entry, the kept
    // value is returned rather than 0.
    return list->currentIndex() >= 0 ? static_cast<T>(list->currentData().toInt()) : kept;
}

// Case-insensitive prefix match, except that a "COMn" never picks a longer number (COM3 is
// not COM30).
bool MatchesPreselection(const QString& entry, const QString& wanted) {
    // E.g. wanted "COM3" matches "COM3" but not "COM30", while a wanted D2XX description also
    // matches a longer one that starts with it.
    if (!entry.startsWith(wanted, Qt::CaseInsensitive)) return false;
    return entry.size() == wanted.size() || !wanted.startsWith(kComPrefix, Qt::CaseInsensitive);
}

void SelectPreselected(QComboBox* list, const QString& wanted) {
    // A wanted port that is not listed leaves nothing selected, and OK then keeps the stored port.
    list->setCurrentIndex(-1);
    for (int i = 0; i < list->count(); ++i) {
        if (MatchesPreselection(list->itemText(i), wanted)) {
            list->setCurrentIndex(i);
            return;
        }
    }
}

QString PortPreselection(int comPort, const char* d2xxName) {
    // A COM number above 0 takes precedence; otherwise the stored D2XX name is looked for.
    if (comPort > 0) return kComPrefix + QString::number(comPort);
    return kD2xxPrefix + QString::fromLatin1(d2xxName);
}

int PortNumberAfterCom(const QString& entry) {
    // strtoul reads the digits after "COM", e.g. "COM12" gives 12; text without digits gives 0.
    return static_cast<int>(std::strtoul(entry.mid(kComPrefix.size()).toLatin1().constData(), nullptr, 10));
}

// The rectangle is in pixels; PlaceRows later moves the edit into the controls' column.
QLineEdit* MakeEdit(const char* name, int limit, const QRect& rect, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(limit);
    edit->setGeometry(rect);
    return edit;
}

QComboBox* MakeList(const char* name, int topUnits, QWidget* parent) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QString::fromLatin1(name));
    // All lists share one column and width in dialog units; only the row differs.
    list->setGeometry(DialogRect(69, topUnits, 95, 14));
    return list;
}

// A label on one line, centred on the row of the control it names.
QLabel* AddLabel(const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// The labels' column is as wide as its longest text and the controls start in one column to
// its right, so that no label wraps or is cut and labels and boxes line up.
void PlaceRows(const std::vector<std::pair<QLabel*, QWidget*>>& rows) {
    // E.g. labels needing at most 110 px: the column is max(93, 110) = 110, and the controls start
    // at least at 6 + 110 + 4 = 120 px or at the furthest control already right of that.
    const int left = DialogUnitsToPixelsX(4);
    int column = DialogUnitsToPixelsX(62);
    int controlsLeft = 0;
    for (const auto& [label, control] : rows) {
        column = std::max(column, label->sizeHint().width());
        controlsLeft = std::max(controlsLeft, control->x());
    }
    controlsLeft = std::max(controlsLeft, left + column + 4);
    for (const auto& [label, control] : rows) {
        // A screen reader names the control by its label; a list not by its current value.
        label->setBuddy(control);
        control->setAccessibleName(label->text());
        // Grown before moving, so that a list sized to its longest entry keeps that width in the
        // new column.
        GrowToText(control);
        // Only x moves: every control keeps its row.
        control->move(controlsLeft, control->y());
        const int height = std::max(control->height(), label->sizeHint().height());
        // The label is at least as tall as its control and centred on it, e.g. a 24 px label
        // beside a 20 px list starts 2 px above the list.
        label->setGeometry(left, control->y() + (control->height() - height) / 2, column, height);
    }
}

}  // namespace

SerialSetUp::SerialSetUp(std::function<void()> startPrinterTest, PortSources sources, QWidget* parent)
    : QDialog(parent), startPrinterTest_(std::move(startPrinterTest)), sources_(std::move(sources)) {
    setWindowTitle(QStringLiteral("Communication settings"));
    UseDialogFont(this);
    // 171x208 dialog units is 256x338 px to start with; GrowToFit may enlarge it.
    setFixedSize(DialogSize(171, 208));

    // Created in tab order.
    QLabel* pinpadPortLabel = AddLabel("Pinpad comm port", this);
    pinpadPortList_ = MakeList("pinpadPortList", 4, this);
    QLabel* tracingLevelLabel = AddLabel("Tracing level", this);
    tracingLevelList_ = MakeList("tracingLevelList", 26, this);
    QLabel* gsmUserLabel = AddLabel("GSM user", this);
    gsmUserEdit_ = MakeEdit("gsmUserEdit", kGsmTextLimit, PixelRect(100, 70, 250, 90), this);
    QLabel* gsmPasswordLabel = AddLabel("GSM password", this);
    gsmPasswordEdit_ = MakeEdit("gsmPasswordEdit", kGsmTextLimit, PixelRect(100, 97, 250, 117), this);
    gsmPasswordEdit_->setEchoMode(QLineEdit::Password);
    QLabel* printerTypeLabel = AddLabel("Printer type", this);
    printerTypeList_ = MakeList("printerTypeList", 88, this);
    QLabel* printerIpLabel = AddLabel("Printer IP", this);
    printerIpEdit_ = MakeEdit("printerIpEdit", kPrinterIpLimit, PixelRect(100, 169, 250, 189), this);
    QLabel* printerPortLabel = AddLabel("Printer port", this);
    printerPortEdit_ = MakeEdit("printerPortEdit", kPrinterPortLimit, PixelRect(100, 196, 250, 216), this);
    // A TCP port: digits only, so that "91x00", or "9.100" where "." groups thousands, cannot be
    // stored as 91 or 9.
    printerPortEdit_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(
            QStringLiteral("(6553[0-5]|655[0-2][0-9]|65[0-4][0-9]{2}|6[0-4][0-9]{3}|[1-5][0-9]{4}|[0-9]{1,4})?")),
        printerPortEdit_));
    QLabel* printerCommPortLabel = AddLabel("Printer comm port", this);
    printerPortList_ = MakeList("printerPortList", 140, this);
    QLabel* paperWidthLabel = AddLabel("Printer paper width", this);
    paperWidthList_ = MakeList("paperWidthList", 161, this);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setGeometry(DialogRect(117, 189, 50, 14));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setGeometry(DialogRect(4, 189, 50, 14));
    // The lists are filled now so that they can be sized to their longest entry; the show
    // handler fills them again.
    FillList(tracingLevelList_, kTracingLevels, std::size(kTracingLevels));
    FillList(paperWidthList_, kPaperWidths, std::size(kPaperWidths));
    // Printer types carry no item data: the index itself is the stored type.
    for (const char* type : kPrinterTypes) printerTypeList_->addItem(QString::fromLatin1(type));
    for (QComboBox* list : {pinpadPortList_, tracingLevelList_, printerTypeList_, printerPortList_, paperWidthList_}) {
        // The lists' size hints then follow their longest entry, which GrowToText uses.
        list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    }
    PlaceRows({{pinpadPortLabel, pinpadPortList_}, {tracingLevelLabel, tracingLevelList_},
               {gsmUserLabel, gsmUserEdit_}, {gsmPasswordLabel, gsmPasswordEdit_},
               {printerTypeLabel, printerTypeList_}, {printerIpLabel, printerIpEdit_},
               {printerPortLabel, printerPortEdit_}, {printerCommPortLabel, printerPortList_},
               {paperWidthLabel, paperWidthList_}});
    // OK's right edge lines up with the lists' right edge when that is further right; OK is never
    // moved left.
    ok->move(std::max(ok->x(), printerTypeList_->geometry().right() + 1 - ok->width()), ok->y());
    // The margin is 4 dialog units, 6 px.
    GrowToFit(this, DialogUnitsToPixelsX(4));
    connect(ok, &QPushButton::clicked, this, &SerialSetUp::accept);
    connect(cancel, &QPushButton::clicked, this, &SerialSetUp::reject);

    // Only a choice of the user counts, not the selection the dialog makes itself.
    connect(printerTypeList_, &QComboBox::activated, this, &SerialSetUp::OnPrinterTypeChosen);
}

// availablePorts_ is replaced by a fresh scan each time the dialog is shown.
void SerialSetUp::SetPinpadPort(const std::string& device, int port, const ComPortMap& available) {
    pinpadDevice_ = device;
    pinpadPort_ = port;
    availablePorts_ = available;
}

void SerialSetUp::showEvent(QShowEvent* event) {
    // Spontaneous shows come from the window system, e.g. after being minimised, and do not
    // reload, so edits in progress are kept.
    if (!event->spontaneous()) Prepare();
    QDialog::showEvent(event);
}

// Runs each time the dialog is shown: the pinpad link is stopped then, so every port can be
// tried.
void SerialSetUp::Prepare() {
    // The ports found now replace those that SetPinpadPort gave.
    availablePorts_ = sources_.enumerateComPorts();
    std::vector<std::string> devices = sources_.listD2xxDevices();
    if (devices.size() > kMaxD2xxDevices) devices.resize(kMaxD2xxDevices);

    const HostConfig config = GetHostConfig();
    // Worked out from the stored configuration before the lists are refilled and lose their
    // selection.
    const QString pinpadWanted = PortPreselection(config.comPort, config.d2xxName);
    const QString printerWanted = PortPreselection(config.printerComPrnPort, config.printerD2xxDeviceName);

    gsmUserEdit_->setText(QString::fromLatin1(config.gsmUserName));
    gsmPasswordEdit_->setText(QString::fromLatin1(config.gsmPassword));
    printerIpEdit_->setText(QString::fromLatin1(config.printerIp));
    printerPortEdit_->setText(QString::number(config.printerPort));

    FillList(paperWidthList_, kPaperWidths, std::size(kPaperWidths));
    FillList(tracingLevelList_, kTracingLevels, std::size(kTracingLevels));
    printerTypeList_->clear();
    for (const char* name : kPrinterTypes) printerTypeList_->addItem(QString::fromLatin1(name));

    // Runs after the edits were filled: for a type other than the network printer it clears the IP
    // and port just loaded.
    SelectPrinterType(config.printerType);
    SelectValue(paperWidthList_, config.printerWidth);
    SelectValue(tracingLevelList_, config.loggingLevel);

    // The port lists are filled last, then preselected by the names worked out above.
    FillPortLists(devices);
    SelectPreselected(pinpadPortList_, pinpadWanted);
    SelectPreselected(printerPortList_, printerWanted);
}

// Both lists get the same entries: every D2XX device first, then each COM port that opened, in
// number order, e.g. "D2XX-<description>", "COM1", "COM3".
void SerialSetUp::FillPortLists(const std::vector<std::string>& devices) {
    QStringList entries;
    for (const std::string& device : devices) entries << kD2xxPrefix + FromAnsi(device);
    for (int n = 1; n <= kMaxComPort; ++n) {
        if (availablePorts_.test(static_cast<std::size_t>(n - 1))) entries << kComPrefix + QString::number(n);
    }
    for (QComboBox* list : {pinpadPortList_, printerPortList_}) {
        list->clear();
        list->addItems(entries);
        GrowToText(list);  // a long FTDI description stays whole
    }
    // After the lists have widened, the dialog grows and is then fitted to the screen. Once
    // FitToScreen has made its scroll area it returns at once, and GrowToFit grows the scrolled
    // canvas instead.
    GrowToFit(this, DialogUnitsToPixelsX(4));
    FitToScreen(this);
}

void SerialSetUp::SelectPrinterType(int type) {
    // An out-of-range type selects nothing and leaves the controls' enabled states as they were.
    printerTypeList_->setCurrentIndex(type >= 0 && type < kPrinterTypeCount ? type : -1);
    SetControlsForPrinterType(type);
}

void SerialSetUp::SetControlsForPrinterType(int type) {
    if (type < 0 || type >= kPrinterTypeCount) return;
    // The list index of a type is its PrinterKind value.
    const bool comPrinter = type == static_cast<int>(PrinterKind::ComPort);
    const bool networkPrinter = type == static_cast<int>(PrinterKind::Ethernet);
    // Only a COM or network ticket printer has a paper width; None and the Windows printer disable
    // it.
    paperWidthList_->setEnabled(comPrinter || networkPrinter);
    printerPortList_->setEnabled(comPrinter);
    printerIpEdit_->setEnabled(networkPrinter);
    printerPortEdit_->setEnabled(networkPrinter);
    // Cleared edits make OK store an empty IP and port 0 (strtol of "" gives 0).
    if (!networkPrinter) {
        printerIpEdit_->clear();
        printerPortEdit_->clear();
    }
}

// The record follows the choice at once; Cancel does not take it back, the next read does.
void SerialSetUp::OnPrinterTypeChosen(int index) {
    // The list index is the stored printer type.
    ModifyHostConfig([index](HostConfig& config) { config.printerType = index; });
    SetControlsForPrinterType(index);
}

void SerialSetUp::TakePinpadPort(HostConfig& config) {
    // No selection keeps the stored pinpad port.
    if (pinpadPortList_->currentIndex() < 0) return;
    const QString entry = pinpadPortList_->currentText();
    if (entry.startsWith(kD2xxPrefix)) {
        // The description is cut to the field size less its terminator. Choosing a D2XX device
        // sets comPort to 0, and choosing a COM port empties the name, so only one of the two
        // stays set.
        const std::string device = ToAnsi(entry.mid(kD2xxPrefix.size()), sizeof config.d2xxName - 1);
        CopyText(config.d2xxName, device);
        pinpadDevice_ = device;
        config.comPort = 0;
    } else if (entry.startsWith(kComPrefix)) {
        // E.g. "COM7" stores 7.
        config.comPort = PortNumberAfterCom(entry);
        CopyText(config.d2xxName, "");
        pinpadDevice_.clear();
    }
}

void SerialSetUp::TakePrinterPort(HostConfig& config) const {
    if (printerPortList_->currentIndex() < 0) return;
    const QString entry = printerPortList_->currentText();
    if (entry.startsWith(kD2xxPrefix)) {
        // Unlike the pinpad's name, the printer's description is converted with no length given.
        CopyText(config.printerD2xxDeviceName, ToAnsi(entry.mid(kD2xxPrefix.size())));
        config.printerComPrnPort = 0;
    } else if (entry.startsWith(kComPrefix)) {
        CopyText(config.printerD2xxDeviceName, "");
        config.printerComPrnPort = PortNumberAfterCom(entry);
    }
}

void SerialSetUp::accept() {
    // Fields the dialog does not show keep their stored values.
    HostConfig config = GetHostConfig();
    TakePinpadPort(config);
    TakePrinterPort(config);
    CopyText(config.printerIp, ToAnsi(printerIpEdit_->text(), kPrinterIpLimit));
    // The validator lets through only empty text or 0 to 65535; empty text gives 0.
    config.printerPort = static_cast<std::int32_t>(
        std::strtol(printerPortEdit_->text().toLatin1().constData(), nullptr, 10));
    // 0 when a D2XX device was chosen.
    pinpadPort_ = config.comPort;
    CopyText(config.gsmUserName, ToAnsi(gsmUserEdit_->text(), kGsmTextLimit));
    CopyText(config.gsmPassword, ToAnsi(gsmPasswordEdit_->text(), kGsmTextLimit));
    // A list with nothing selected keeps the configured value.
    config.loggingLevel = SelectedValueOr(tracingLevelList_, config.loggingLevel);
    config.printerWidth = SelectedValueOr(paperWidthList_, config.printerWidth);
    // Without a selection the type stays as it was rather than becoming -1.
    if (printerTypeList_->currentIndex() >= 0) config.printerType = printerTypeList_->currentIndex();
    ClearUnusedPrinterFields(config);
    // The dialog stays open so that the user can mend the text.
    if (const char* key = UnwritableConfigKey(config)) {
        // All fields have been taken by now, but nothing has been stored yet, so the stored
        // configuration is unchanged.
        Ui().ShowMessage(std::string("The value of ") + key +
                             " holds a double quote or a line break, which the configuration file cannot keep."
                             " Nothing was saved.",
                         std::string(), MessageIcon::Exclamation);
        return;
    }
    // The configuration is stored and written before the printer test runs, and the dialog closes
    // only after that test call returns.
    SetHostConfig(config);
    WriteConfiguration();
    // An empty callback is skipped.
    if (startPrinterTest_) startPrinterTest_();
    QDialog::accept();
}
