/*
 * Checks the amount field and the two helpers behind it. FormatAmountDigits turns a string of
 * typed digits into hundredths with comma groups, and AmountFromText keeps only the digits of a
 * text and caps the result at the int32 maximum. CNumericEdit is driven key by key, by clipboard,
 * drop, mouse click and direct calls, to see that only typed digits and the locale's decimal
 * separator ever change its Digits() buffer and its shown text. Locale cases set their own QLocale
 * on the field; the rest run under the C locale that the test main makes the default, which is why
 * plain cases expect "12.50" with no currency sign.
 */
#include "numeric_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QToolTip>
#include <functional>
#include <string>
#include <vector>

#include "amount_text.h"

namespace {

// One key press and the amount the field shows after it.
struct Step {
    // Read only when text is 0; for any other step Press sends the character instead.
    Qt::Key key;
    char text;  // the character the key types, 0 for none
    // nullptr leaves the step unchecked, as DigitsThen does for its leading digits.
    const char* shown;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// Offsets from Qt::Key_0, so Digit('7', ...) carries Qt::Key_0 + 7, which is Qt::Key_7, together
// with the text '7'.
Step Digit(char digit, const char* shown) { return {static_cast<Qt::Key>(Qt::Key_0 + (digit - '0')), digit, shown}; }
Step Key(Qt::Key key, const char* shown) { return {key, 0, shown}; }
// The key code is the character's upper-case code point: Char('a', ...) carries Qt::Key_A with the
// text 'a', and ',' keeps 0x2c, which is Qt::Key_Comma.
Step Char(char c, const char* shown) { return {static_cast<Qt::Key>(QChar(c).toUpper().unicode()), c, shown}; }

// Types each digit without a check, then runs the checked steps, so a case can start from "12.50"
// without listing four checks.
std::vector<Step> DigitsThen(const char* digits, std::vector<Step> then) {
    std::vector<Step> steps;
    for (const char* d = digits; *d != '\0'; ++d) steps.push_back(Digit(*d, nullptr));
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}

// A step with text is sent as that character, so the field receives it as typed text; keys such as
// Backspace or Left have no text and go as bare keys.
void Press(CNumericEdit& edit, const Step& step) {
    if (step.text != 0) {
        QTest::keyClick(&edit, step.text, step.modifiers);
    } else {
        QTest::keyClick(&edit, step.key, step.modifiers);
    }
}

}  // namespace

// Short inputs are padded to hundredths ("7" gives "0.07", an empty string gives "0.00"); the last
// case shows that a twelfth digit does not open a fourth group: "123456789012" gives
// "1234,567,890.12".
TEST(FormatAmountDigits, GroupsAndDecimals) {
    const struct {
        const char* digits;
        const char* shown;
    } cases[] = {
        {"", "0.00"},         {"0", "0.00"},           {"7", "0.07"},
        {"12", "0.12"},       {"007", "0.07"},         {"123", "1.23"},
        {"12345", "123.45"},  {"123456", "1,234.56"},  {"123456789", "1,234,567.89"},
        {"12345678901", "123,456,789.01"},  // leading group of three
        {"123456789012", "1234,567,890.12"},  // no third comma
    };
    for (const auto& c : cases) EXPECT_EQ(FormatAmountDigits(c.digits), c.shown) << c.digits;
}

// Separators are dropped and the digits are read as hundredths; 2147483647 is the int32 maximum,
// and one hundredth more, or twenty-three digits, stays at that maximum instead of wrapping.
TEST(AmountFromText, KeepsDigitsAndSaturates) {
    EXPECT_EQ(AmountFromText("12.50"), 1250);
    EXPECT_EQ(AmountFromText("1,234,567.89"), 123456789);
    EXPECT_EQ(AmountFromText("0.00"), 0);
    EXPECT_EQ(AmountFromText(""), 0);
    EXPECT_EQ(AmountFromText("21,474,836.47"), 2147483647);
    EXPECT_EQ(AmountFromText("21,474,836.48"), 2147483647);
    EXPECT_EQ(AmountFromText("99,999,999,999,999,999,999.99"), 2147483647);
}

// Every case gets a new field that is shown and focused so the keys reach it, and each step's text
// is checked right after its key.
TEST(CNumericEdit, KeySequences) {
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"digits 1 2 5 0", {Digit('1', "0.01"), Digit('2', "0.12"), Digit('5', "1.25"), Digit('0', "12.50")}},
        {"leading zeros 0 0 7", {Digit('0', "0.00"), Digit('0', "0.00"), Digit('7', "0.07")}},
        {"backspace takes the last digit", DigitsThen("1250", {Key(Qt::Key_Backspace, "1.25")})},
        {"backspace on an empty field", {Key(Qt::Key_Backspace, "0.00"), Digit('4', "0.04")}},
        {"delete and arrows change nothing, typing still appends",
         DigitsThen("1250", {Key(Qt::Key_Left, "12.50"), Key(Qt::Key_Left, "12.50"), Key(Qt::Key_Delete, "12.50"),
                             Key(Qt::Key_Up, "12.50"), Key(Qt::Key_Down, "12.50"), Key(Qt::Key_Right, "12.50"),
                             Key(Qt::Key_Home, "12.50"), Key(Qt::Key_Backspace, "1.25"), Digit('3', "12.53")})},
        {"letters and the other separator are ignored",
         DigitsThen("1", {Char(',', "0.01"), Char('a', "0.01"), Char('Z', "0.01"), Char(' ', "0.01"),
                          Char('-', "0.01"), Digit('2', "0.12")})},
        {"the decimal point starts the decimals", DigitsThen("12", {Char('.', "12.00"), Digit('5', "12.50")})},
        {"enter and escape change nothing",
         DigitsThen("12", {Key(Qt::Key_Return, "0.12"), Key(Qt::Key_Escape, "0.12")})},
        {"1 to 9", DigitsThen("12345678", {Digit('9', "1,234,567.89")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CNumericEdit edit;
        edit.show();
        edit.setFocus();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            Press(edit, c.steps[i]);
            if (c.steps[i].shown != nullptr) {
                EXPECT_EQ(edit.text().toStdString(), c.steps[i].shown) << "step " << i;
            }
        }
    }
}

// The pinpad is sent the amount as an int32 of hundredths: a digit beyond it is refused as it is
// typed, so what the field shows is what is sent, and its groups stay consistent.
TEST(CNumericEdit, RefusesDigitsBeyondWhatThePinpadCanBeSent) {
    // A digit that would take the amount past 2147483647 is refused while the ones before it stay:
    // "2147483648" keeps nine digits and shows 2,147,483.64, while "21474836479" fits all ten and
    // refuses only the eleventh.
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"123456789012345", "12,345,678.90"},
        {"2147483647", "21,474,836.47"},
        {"21474836479", "21,474,836.47"},
        {"2147483648", "2,147,483.64"},
        {"99999999999", "9,999,999.99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        CNumericEdit edit;
        QTest::keyClicks(&edit, c.typed);
        EXPECT_EQ(edit.text().toStdString(), c.shown);
        // Comparing both amounts shows that no refused digit is left in the buffer behind the
        // shown text.
        EXPECT_EQ(AmountFromText(edit.text().toStdString()), AmountFromText(edit.Digits()));
    }
}

// Seventy zeros leave 64 in the buffer, and a further '9' is refused as well, so the text stays
// "0.00"; only after Backspace frees a place does the '9' go in, showing 0.09.
TEST(CNumericEdit, BufferKeepsAtMost64Digits) {
    CNumericEdit edit;
    for (int i = 0; i < 70; ++i) QTest::keyClick(&edit, '0');
    EXPECT_EQ(edit.Digits(), std::string(64, '0'));
    QTest::keyClick(&edit, '9');
    EXPECT_EQ(edit.text().toStdString(), "0.00");
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClick(&edit, '9');
    EXPECT_EQ(edit.text().toStdString(), "0.09");
}

// Cut of the whole selection, and Ctrl+V or Shift+Insert with "999" on the clipboard, all leave
// both the text and the digits as they were typed.
TEST(CNumericEdit, PasteAndCutLeaveTheAmount) {
    CNumericEdit edit;
    edit.show();
    QTest::keyClicks(&edit, "125");
    edit.selectAll();
    QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit.text().toStdString(), "1.25");
    QApplication::clipboard()->setText(QStringLiteral("999"));
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(edit.text().toStdString(), "1.25");
    EXPECT_EQ(edit.Digits(), "125");
}

// Every way text can reach a line edit besides typed digits, after the cashier typed 5 0 0: the
// field keeps showing 5.00 and the amount stays 500 (a middle-click paste once showed
// "5.0012.34" and charged 5001234).
TEST(CNumericEdit, NoInputPathChangesTheAmountTyped) {
    // Sends a drag-enter and then a drop at the field's centre carrying the text, the pair that a
    // real drag from another widget delivers.
    const auto dropText = [](CNumericEdit& edit, const QString& text) {
        QMimeData data;
        data.setText(text);
        const QPointF at(edit.width() / 2.0, edit.height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&edit, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&edit, &drop);
    };
    const struct {
        const char* name;
        std::function<void(CNumericEdit&)> path;
    } cases[] = {
        {"Ctrl+V", [](CNumericEdit& e) { QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier); }},
        {"Shift+Insert", [](CNumericEdit& e) { QTest::keyClick(&e, Qt::Key_Insert, Qt::ShiftModifier); }},
        {"middle click on the X selection",
         [](CNumericEdit& e) { QTest::mouseClick(&e, Qt::MiddleButton, Qt::NoModifier, QPoint(5, 5)); }},
        // What the middle click and a drop do inside the line edit.
        {"insert", [](CNumericEdit& e) { e.insert(QStringLiteral("12.34")); }},
        {"drop", [dropText](CNumericEdit& e) { dropText(e, QStringLiteral("12.34")); }},
        {"drop of a large number", [dropText](CNumericEdit& e) { dropText(e, QStringLiteral("99999999999")); }},
        {"setText", [](CNumericEdit& e) { e.setText(QStringLiteral("99999999999")); }},
        {"setText then undo", [](CNumericEdit& e) {
             e.setText(QStringLiteral("1"));
             e.undo();
             QTest::keyClick(&e, Qt::Key_Z, Qt::ControlModifier);
         }},
        {"clear", [](CNumericEdit& e) { e.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clipboard, and the X selection where the platform has one, hold "12.34" before each
        // case, so every paste path has text to bring in.
        QApplication::clipboard()->setText(QStringLiteral("12.34"));
        if (QApplication::clipboard()->supportsSelection()) {
            QApplication::clipboard()->setText(QStringLiteral("12.34"), QClipboard::Selection);
        }
        CNumericEdit edit;
        edit.show();
        edit.setFocus();
        QTest::keyClicks(&edit, "500");
        c.path(edit);
        EXPECT_EQ(edit.text().toStdString(), "5.00");
        EXPECT_EQ(edit.Digits(), "500");
        // Typing goes on from the digits typed, not from anything that came around them.
        QTest::keyClick(&edit, '1');
        // 50.01 means the '1' went after the typed 500, making 5001 hundredths, and nothing from
        // the failed input path is kept around it.
        EXPECT_EQ(edit.text().toStdString(), "50.01");
    }
}

// What the cashier types, as the field shows it in her locale and as the pinpad is sent it. The
// decimal separator of the locale starts the decimals; the other of "." and "," is refused with
// a tip that names the right one (it once made 12,5 into 1.25 without a word).
TEST(CNumericEdit, ShowsAndTakesAmountsInTheLocale) {
    // Expected strings use U+00A0 before the euro sign and, in fr_FR, U+202F between the
    // thousands, so plain spaces would not match.
    const QString nbsp(QChar(0x00A0));
    const QString narrow(QChar(0x202F));
    const struct {
        const char* locale;
        const char* typed;
        QString shown;
        const char* digits;
        const char* tip;  // nullptr: nothing refused
    } cases[] = {
        {"en_US", "1250", QStringLiteral("$12.50"), "1250", nullptr},
        {"en_US", "12.5", QStringLiteral("$12.50"), "1250", nullptr},
        {"en_US", "12,5", QStringLiteral("$1.25"), "125", "Use \".\" before the decimals"},
        {"en_US", "123456789", QStringLiteral("$1,234,567.89"), "123456789", nullptr},
        {"de_DE", "12,5", QStringLiteral("12,50") + nbsp + QStringLiteral("€"), "1250", nullptr},
        {"de_DE", "12", QStringLiteral("0,12") + nbsp + QStringLiteral("€"), "12", nullptr},
        {"de_DE", "123456", QStringLiteral("1.234,56") + nbsp + QStringLiteral("€"), "123456", nullptr},
        {"de_DE", "9.100", QStringLiteral("91,00") + nbsp + QStringLiteral("€"), "9100", "Use \",\" before the decimals"},
        {"de_DE", "1,234", QStringLiteral("1,23") + nbsp + QStringLiteral("€"), "123", "Two decimals at most"},
        {"de_DE", "1,2,3", QStringLiteral("1,23") + nbsp + QStringLiteral("€"), "123", "The decimals have started already"},
        {"fr_FR", "1234,5", QStringLiteral("1") + narrow + QStringLiteral("234,50") + nbsp + QStringLiteral("€"), "123450",
         nullptr},
        {"fr_FR", "0,07", QStringLiteral("0,07") + nbsp + QStringLiteral("€"), "007", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.typed);
        CNumericEdit edit;
        edit.setLocale(QLocale(QString::fromLatin1(c.locale)));
        edit.show();
        // Hides any tip left by the previous case, so that isVisible and text see only this case's
        // tip.
        QToolTip::hideText();
        // In de_DE the '.' of "9.100" is refused with a tip and the digits 9100 still go in,
        // showing 91,00 €; "1,234" keeps 123 because a third decimal is refused.
        QTest::keyClicks(&edit, c.typed);
        EXPECT_EQ(edit.text(), c.shown);
        EXPECT_EQ(edit.Digits(), c.digits);
        if (c.tip != nullptr) {
            EXPECT_EQ(QToolTip::text().toStdString(), c.tip);
        } else {
            EXPECT_FALSE(QToolTip::isVisible());
        }
    }
}

// Backspace takes back the decimals, then the separator, then the units as typed.
TEST(CNumericEdit, BackspaceUndoesTheDecimalsInOrder) {
    // "12,5" in de_DE is held as "1250"; Backspace first takes the 5 (leaving "1200", decimals
    // started but empty), then the separator ("12"), then each unit digit, and typing "7,05"
    // afterwards gives "705".
    CNumericEdit edit;
    edit.setLocale(QLocale(QStringLiteral("de_DE")));
    QTest::keyClicks(&edit, "12,5");
    const std::vector<const char*> digits{"1200", "12", "1", ""};
    for (const char* expected : digits) {
        QTest::keyClick(&edit, Qt::Key_Backspace);
        EXPECT_EQ(edit.Digits(), expected);
    }
    QTest::keyClicks(&edit, "7,05");
    EXPECT_EQ(edit.Digits(), "705");
}
