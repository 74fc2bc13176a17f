#pragma once
// The amount field of the Transaction dialog: digits typed at the end (or taken back with
// backspace) are shown as an amount with two decimals, in the field's locale and currency. The
// locale's decimal separator starts the decimals: "12,5" is 12.50, not 1.25; the other of "."
// and "," is refused with a beep and a tip. Caret moves, deletions in the middle, pasting (keys,
// the X selection's middle click, a drop), setText and every other character leave the amount as
// it was: the keys typed are the amount, whatever reaches the text. Tab moves on.

#include <QLineEdit>
#include <optional>
#include <string>

class CNumericEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CNumericEdit(QWidget* parent = nullptr);

    // The amount in hundredths as digits, leading zeros included.
    std::string Digits() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ShowDigits();
    void TypeDigit(char digit);
    void TypeSeparator(QChar typed);
    void TakeBack();
    void Refuse(const QString& why);

    static constexpr std::size_t kMaxDigits = 64;
    static constexpr std::size_t kDecimals = 2;

    std::string digits_;  // hundredths, or the whole units once a separator was typed
    std::optional<std::string> decimals_;  // after the separator, at most two
};
