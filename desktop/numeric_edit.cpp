#include "numeric_edit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QToolTip>

#include "amount_display.h"
#include "amount_text.h"

namespace {

bool IsSwallowedKey(int key) {
    return key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right ||
           key == Qt::Key_Down || key == Qt::Key_Delete;
}

// Keys whose only effect in a line edit is to move the caret or select.
bool IsHarmlessKey(const QKeyEvent* event) {
    return event->text().isEmpty() && !event->matches(QKeySequence::Paste) &&
           !event->matches(QKeySequence::Cut) && !event->matches(QKeySequence::Undo) &&
           !event->matches(QKeySequence::Redo) && !event->matches(QKeySequence::DeleteEndOfWord) &&
           !event->matches(QKeySequence::DeleteStartOfWord) &&
           !event->matches(QKeySequence::DeleteEndOfLine) &&
           !event->matches(QKeySequence::DeleteCompleteLine);
}

bool IsSeparator(QChar c) { return c == u'.' || c == u','; }

}  // namespace

CNumericEdit::CNumericEdit(QWidget* parent) : QLineEdit(parent) {
    // Text reaches the field only through the keyboard handler below.
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // Text can still arrive around the keyboard (a middle-click paste of the X selection, a drop,
    // setText); it is put back to the amount typed at once, before anyone reads it.
    connect(this, &QLineEdit::textChanged, this, &CNumericEdit::ShowDigits);
    ShowDigits();
}

std::string CNumericEdit::Digits() const {
    if (!decimals_) return digits_;
    std::string hundredths = digits_ + *decimals_;
    hundredths.append(kDecimals - decimals_->size(), '0');
    return hundredths;
}

void CNumericEdit::ShowDigits() {
    const QString shown = AmountDisplayText(AmountFromText(Digits()), locale());
    if (text() != shown) setText(shown);
}

void CNumericEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) ShowDigits();
}

void CNumericEdit::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape stay in the field instead of closing the dialog.
    event->accept();
    if (IsSwallowedKey(event->key())) return;

    const QString text = event->text();
    if (event->key() == Qt::Key_Backspace) {
        TakeBack();
    } else if (text.size() == 1 && text[0] >= u'0' && text[0] <= u'9') {
        TypeDigit(static_cast<char>(text[0].unicode()));
    } else if (text.size() == 1 && IsSeparator(text[0])) {
        TypeSeparator(text[0]);
    } else if (IsHarmlessKey(event)) {
        QLineEdit::keyPressEvent(event);
        event->accept();
    }
    ShowDigits();
}

// A digit that would make more than the pinpad can be sent is refused as it is typed, not cut
// to the largest amount at OK.
void CNumericEdit::TypeDigit(char digit) {
    if (decimals_ && decimals_->size() == kDecimals) {
        Refuse(QStringLiteral("Two decimals at most"));
        return;
    }
    const std::string before = digits_;
    const std::optional<std::string> decimalsBefore = decimals_;
    if (decimals_) {
        *decimals_ += digit;
    } else {
        digits_ += digit;
    }
    if (digits_.size() > kMaxDigits || !AmountDigitsFit(Digits())) {
        digits_ = before;
        decimals_ = decimalsBefore;
        Refuse(QStringLiteral("No more digits: largest amount reached"));
    }
}

// The locale's separator means what the cashier means: the units end there. The other one
// would be a group separator here, or a typing slip: it is refused where it can be seen.
void CNumericEdit::TypeSeparator(QChar typed) {
    const QString decimalPoint = locale().decimalPoint();
    if (decimalPoint != QString(typed)) {
        Refuse(QStringLiteral("Use \"%1\" before the decimals").arg(decimalPoint));
        return;
    }
    if (decimals_) {
        Refuse(QStringLiteral("The decimals have started already"));
        return;
    }
    if (!AmountDigitsFit(digits_ + std::string(kDecimals, '0'))) {
        Refuse(QStringLiteral("No more digits: largest amount reached"));
        return;
    }
    decimals_.emplace();
}

void CNumericEdit::TakeBack() {
    if (decimals_) {
        if (decimals_->empty()) {
            decimals_.reset();
        } else {
            decimals_->pop_back();
        }
    } else if (!digits_.empty()) {
        digits_.pop_back();
    }
}

// A beep alone is lost in a noisy shop.
void CNumericEdit::Refuse(const QString& why) {
    QApplication::beep();
    QToolTip::showText(mapToGlobal(rect().bottomLeft()), why, this);
}
