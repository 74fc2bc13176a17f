#include "numeric_edit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QToolTip>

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

}  // namespace

CNumericEdit::CNumericEdit(QWidget* parent) : QLineEdit(parent) {
    // Text reaches the field only through the keyboard handler below.
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // Text can still arrive around the keyboard (a middle-click paste of the X selection, a drop,
    // setText); it is put back to the digits typed at once, before anyone reads it.
    connect(this, &QLineEdit::textChanged, this, &CNumericEdit::ShowDigits);
    ShowDigits();
}

void CNumericEdit::ShowDigits() {
    const QString shown = QString::fromLatin1(FormatAmountDigits(digits_).c_str());
    if (text() != shown) setText(shown);
}

// Tab would otherwise move the focus before the field sees it; the field wants every key.
bool CNumericEdit::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QLineEdit::event(event);
}

void CNumericEdit::keyPressEvent(QKeyEvent* event) {
    // Enter, Escape and Tab stay in the field instead of closing the dialog or moving on.
    event->accept();
    if (IsSwallowedKey(event->key())) return;

    const QString text = event->text();
    if (event->key() == Qt::Key_Backspace) {
        if (!digits_.empty()) digits_.pop_back();
    } else if (text.size() == 1 && text[0] >= u'0' && text[0] <= u'9') {
        // A digit that would make more than the pinpad can be sent is refused as it is typed,
        // not cut to the largest amount at OK.
        const std::string longer = digits_ + static_cast<char>(text[0].unicode());
        if (digits_.size() < kMaxDigits && AmountDigitsFit(longer)) {
            digits_ = longer;
        } else {
            QApplication::beep();
            // A beep alone is lost in a noisy shop.
            QToolTip::showText(mapToGlobal(rect().bottomLeft()), QStringLiteral("No more digits: largest amount reached"),
                               this);
        }
    } else if (IsHarmlessKey(event)) {
        QLineEdit::keyPressEvent(event);
        event->accept();
    }
    ShowDigits();
}
