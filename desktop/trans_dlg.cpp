#include "trans_dlg.h"

#include <QComboBox>
#include <algorithm>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <vector>

#include "amount_display.h"
#include "amount_text.h"
#include "ansi_qstring.h"
#include "config/config_file.h"
#include "config/host_config.h"
#include "dialog_units.h"
#include "numeric_edit.h"
#include "requests/request_state.h"
#include "till_settings.h"

namespace {

// Rows of label and field, in pixels.
constexpr int kFirstRowTop = 80;
constexpr int kRowHeight = 20;
constexpr int kRowStep = 40;
constexpr int kLabelLeft = 30;
constexpr int kLabelRight = 110;
constexpr int kFieldLeft = 115;

// The GSM and reference fields keep 63 characters; the edits take no more than that.
constexpr int kTextFieldLimit = static_cast<int>(kGsmNumberSize) - 1;

// The label names its field for the keyboard (its mnemonic) and for a screen reader.
QLabel* FieldLabel(const QString& text, QWidget* field, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(field);
    field->setAccessibleName(QString(text).remove(u'&'));
    return label;
}

void PlaceRow(QLabel* label, QWidget* field, int top, int fieldRight) {
    label->setGeometry(PixelRect(kLabelLeft, top, kLabelRight, top + kRowHeight));
    field->setGeometry(PixelRect(kFieldLeft, top, fieldRight, top + kRowHeight));
}

bool HasSmsAccount(const HostConfig& config) {
    return config.gsmUserName[0] != '\0' && config.gsmPassword[0] != '\0';
}

}  // namespace

CTransDlg::CTransDlg(RequestState& requests, QWidget* parent)
    : QDialog(parent),
      requests_(requests),
      typeList_(new QComboBox(this)),
      amountEdit_(new CNumericEdit(this)),
      gsmEdit_(new QLineEdit(this)),
      referenceEdit_(new QLineEdit(this)),
      gsmLabel_(FieldLabel(QStringLiteral("Client &GSM"), gsmEdit_, this)),
      referenceLabel_(FieldLabel(QStringLiteral("&Reference"), referenceEdit_, this)) {
    setWindowTitle(QStringLiteral("Transaction details"));
    setFixedSize(DialogSize(251, 161));

    auto* hiddenCaption = new QLabel(QStringLiteral("Transaction type:"), this);
    hiddenCaption->hide();

    auto* typeLabel = FieldLabel(QStringLiteral("Tr&ansaction"), typeList_, this);
    typeLabel->setGeometry(PixelRect(kLabelLeft, 44, kLabelRight, 62));
    typeList_->setObjectName(QStringLiteral("typeList"));
    typeList_->setGeometry(DialogRect(78, 26, 155, 14));

    amountEdit_->setObjectName(QStringLiteral("amountEdit"));
    PlaceRow(FieldLabel(QStringLiteral("A&mount"), amountEdit_, this), amountEdit_, kFirstRowTop, 250);

    gsmEdit_->setObjectName(QStringLiteral("gsmEdit"));
    gsmEdit_->setMaxLength(kTextFieldLimit);
    gsmEdit_->setAlignment(Qt::AlignRight);
    gsmEdit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), gsmEdit_));

    referenceEdit_->setObjectName(QStringLiteral("referenceEdit"));
    referenceEdit_->setMaxLength(kTextFieldLimit);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setGeometry(DialogRect(120, 136, 120, 16));
    // The amount field keeps Enter and Escape; Alt+O and Alt+N end the dialog from the keyboard.
    // Not Alt+C: pressed twice, the main window would take the second as Configuration.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Ca&ncel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CTransDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CTransDlg::reject);
}

void CTransDlg::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        ReadConfiguration();  // whatever it finds, the rows follow the record
        FillTypeList();
        PlaceRows();
    }
    QDialog::showEvent(event);
}

// The allowed types in the order the pinpad reported them, named from the type table so
// that every name leads back to its code. A pinpad that has not reported them since this
// program started is offered every type of the table.
void CTransDlg::FillTypeList() {
    typeList_->clear();
    const AllowedTransactionTable allowed = requests_.GetAllowedTransactions();
    std::vector<std::uint16_t> codes;
    if (allowed.announced) {
        const int count = std::clamp(allowed.count, 0, static_cast<int>(kMaxAllowedTransactions));
        for (int i = 0; i < count; ++i) {
            const std::size_t offset = static_cast<std::size_t>(i) * kAllowedEntrySize;
            codes.push_back(static_cast<std::uint16_t>(allowed.entries[offset] | (allowed.entries[offset + 1] << 8)));
        }
    } else {
        codes = TransactionTypeCodes();
    }
    std::string name;
    for (const std::uint16_t code : codes) {
        TransactionTypeName(code, name);
        typeList_->addItem(FromAnsi(name));
    }
    typeList_->setCurrentIndex(typeList_->count() > 0 ? 0 : -1);
    // The first type is preselected; what the cashier types next is the amount.
    amountEdit_->setFocus();
}

void CTransDlg::PlaceRows() {
    int top = kFirstRowTop + kRowStep;
    withGsmRow_ = HasSmsAccount(GetHostConfig());
    gsmEdit_->setVisible(withGsmRow_);
    gsmLabel_->setVisible(withGsmRow_);
    if (withGsmRow_) {
        PlaceRow(gsmLabel_, gsmEdit_, top, 370);
        top += kRowStep;
    }
    PlaceRow(referenceLabel_, referenceEdit_, top, 370);
}

void CTransDlg::accept() {
    typeCode_ = typeList_->currentIndex() >= 0 ? TransactionTypeCode(ToAnsi(typeList_->currentText())) : 0;
    // The digits typed, never the text: whatever else reached the field is not the amount.
    amount_ = AmountFromText(amountEdit_->Digits());
    // An amount of 0 would be stored as no transaction at all: the sale would silently not
    // happen.
    if (amount_ == 0) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Enter an amount above 0.00."));
        amountEdit_->setFocus();
        return;
    }
    if (!ConfirmLargeAmount()) {
        amountEdit_->setFocus();
        return;
    }
    clientGsmNumber_ = withGsmRow_ ? ToAnsi(gsmEdit_->text(), kTextFieldLimit) : std::string();
    merchantReference_ = ToAnsi(referenceEdit_->text(), kTextFieldLimit);
    QDialog::accept();
}

// An amount above the manager's limit is shown once more, in words the cashier reads, before it
// goes out: a reference typed into the amount makes a thousandfold sale.
bool CTransDlg::ConfirmLargeAmount() {
    const long limitUnits = ReadNumberSetting(kTillConfirmAboveSetting);
    const std::int64_t limit = static_cast<std::int64_t>(limitUnits) * 100;
    if (limitUnits == 0 || amount_ <= limit) return true;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm the amount"),
                    QStringLiteral("Charge %1?\nThat is more than %2.")
                        .arg(AmountDisplayText(amount_), AmountDisplayText(limit)),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("largeAmountQuestion"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}
