#include "trans_dlg.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "config/config_file.h"
#include "modal_dialogs.h"
#include "numeric_edit.h"
#include "host/host_parts.h"
#include "requests/transaction.h"
#include "support/test_env.h"
#include "support/request_inspector.h"

namespace {

class TransDlgTest : public ::testing::Test {
protected:
    void SetUp() override { RequestInspector::Reset(Requests()); }

    // The dialog reads the configuration file when it opens.
    void WriteSmsAccount(const char* user, const char* password) {
        HostConfig config{};
        config.loggingLevel = 1;
        std::snprintf(config.gsmUserName, sizeof config.gsmUserName, "%s", user);
        std::snprintf(config.gsmPassword, sizeof config.gsmPassword, "%s", password);
        SetHostConfig(config);
        ASSERT_EQ(WriteConfiguration(), 0);
    }

    static void Allow(const std::vector<std::uint16_t>& codes) {
        Requests().SetAllowedTransactions(codes.data(), static_cast<int>(codes.size()));
    }

    template <typename T>
    static T* Child(CTransDlg& dialog, const char* name) {
        return dialog.findChild<T*>(QString::fromLatin1(name));
    }

    TempDataDir dir_{ProgramKind::Desktop};
};

}  // namespace

TEST_F(TransDlgTest, OffersTheAllowedTypesInTheirOrder) {
    WriteSmsAccount("", "");
    Allow({0x8860, 0x8810, 0x8894, 0x1234});
    CTransDlg dialog(Requests());
    dialog.show();

    auto* types = Child<QComboBox>(dialog, "typeList");
    ASSERT_EQ(types->count(), 4);
    EXPECT_EQ(types->itemText(0).toStdString(), "Refund");
    EXPECT_EQ(types->itemText(1).toStdString(), "Sale");
    EXPECT_EQ(types->itemText(2).toStdString(), "Cancellation of sale after reservation");
    EXPECT_EQ(types->itemText(3).toStdString(), "");
    EXPECT_EQ(types->currentIndex(), 0);

    const struct {
        int index;
        std::uint16_t code;
    } choices[] = {{0, 0x8860}, {2, 0x8894}, {3, 0}};
    QTest::keyClicks(Child<CNumericEdit>(dialog, "amountEdit"), "1");
    for (const auto& choice : choices) {
        types->setCurrentIndex(choice.index);
        dialog.accept();
        EXPECT_EQ(dialog.TypeCode(), choice.code) << "entry " << choice.index;
    }
}

TEST_F(TransDlgTest, NoAllowedTypeGivesTypeZero) {
    WriteSmsAccount("", "");
    Allow({});
    CTransDlg dialog(Requests());
    dialog.show();
    EXPECT_EQ(Child<QComboBox>(dialog, "typeList")->count(), 0);
    QTest::keyClicks(Child<CNumericEdit>(dialog, "amountEdit"), "5");
    dialog.accept();
    EXPECT_EQ(dialog.TypeCode(), 0);
    EXPECT_EQ(dialog.Amount(), 5);
}

TEST_F(TransDlgTest, RowsWithAndWithoutTheSmsAccount) {
    const struct {
        const char* name;
        const char* user;
        const char* password;
        bool gsmRow;
        int referenceTop;
    } cases[] = {
        {"SMS account", "shop", "secret", true, 160},
        {"no user", "", "secret", false, 120},
        {"no password", "shop", "", false, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSmsAccount(c.user, c.password);
        Allow({0x8810});
        CTransDlg dialog(Requests());
        dialog.show();
        auto* gsm = Child<QLineEdit>(dialog, "gsmEdit");
        auto* reference = Child<QLineEdit>(dialog, "referenceEdit");
        EXPECT_EQ(gsm->isVisible(), c.gsmRow);
        if (c.gsmRow) {
            EXPECT_EQ(gsm->geometry(), QRect(115, 120, 255, 20));
        }
        EXPECT_EQ(reference->geometry(), QRect(115, c.referenceTop, 255, 20));
        EXPECT_EQ(Child<CNumericEdit>(dialog, "amountEdit")->geometry(), QRect(115, 80, 135, 20));

        QTest::keyClicks(Child<CNumericEdit>(dialog, "amountEdit"), "1");
        QTest::keyClicks(gsm, "0612345678");
        QTest::keyClicks(reference, "INV-7");
        dialog.accept();
        EXPECT_EQ(dialog.ClientGsmNumber(), c.gsmRow ? "0612345678" : "");
        EXPECT_EQ(dialog.MerchantReference(), "INV-7");
    }
}

TEST_F(TransDlgTest, AmountIsTakenInHundredths) {
    WriteSmsAccount("", "");
    Allow({0x8810});
    CTransDlg dialog(Requests());
    dialog.show();
    auto* amount = Child<CNumericEdit>(dialog, "amountEdit");
    QTest::keyClicks(amount, "1250");
    EXPECT_EQ(amount->text().toStdString(), "12.50");
    dialog.accept();
    EXPECT_EQ(dialog.Amount(), 1250);
    EXPECT_EQ(dialog.TypeCode(), 0x8810);
}

// Text that reached the field around the keyboard is not what the pinpad is sent.
TEST_F(TransDlgTest, AmountIsTheDigitsTypedWhateverElseReachedTheField) {
    WriteSmsAccount("", "");
    Allow({0x8810});
    CTransDlg dialog(Requests());
    dialog.show();
    auto* amount = Child<CNumericEdit>(dialog, "amountEdit");
    QTest::keyClicks(amount, "500");
    amount->insert(QStringLiteral("12.34"));
    amount->setText(QStringLiteral("99999999999"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Amount(), 500);
}

// Enter and Escape stay in the amount field; a keyboard-only cashier ends the dialog with the
// buttons' mnemonics. Cancel is not Alt+C: pressed twice, the second would be the main window's
// Configuration, which stops the link.
TEST_F(TransDlgTest, AltOAndAltNEndTheDialogFromTheAmountField) {
    WriteSmsAccount("", "");
    Allow({0x8810});
    const struct {
        Qt::Key key;
        int result;
    } cases[] = {{Qt::Key_O, QDialog::Accepted}, {Qt::Key_N, QDialog::Rejected}};
    for (const auto& c : cases) {
        CTransDlg dialog(Requests());
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        auto* amount = Child<CNumericEdit>(dialog, "amountEdit");
        QTest::keyClicks(amount, "250");
        QTest::keyClick(amount, c.key, Qt::AltModifier);
        // A mnemonic clicks its button the way a mouse would, a moment later.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); })) << "Alt+" << char(c.key);
        EXPECT_EQ(dialog.result(), c.result);
        if (c.result == QDialog::Accepted) {
            EXPECT_EQ(dialog.Amount(), 250);
        }
    }
}

TEST_F(TransDlgTest, EnterAndEscapeInTheAmountFieldKeepTheDialogOpen) {
    WriteSmsAccount("", "");
    Allow({0x8810});
    CTransDlg dialog(Requests());
    dialog.show();
    auto* amount = Child<CNumericEdit>(dialog, "amountEdit");
    amount->setFocus();
    QTest::keyClick(amount, Qt::Key_Return);
    QTest::keyClick(amount, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
}

TEST_F(TransDlgTest, GsmAndReferenceKeep63Characters) {
    WriteSmsAccount("shop", "secret");
    Allow({0x8810});
    CTransDlg dialog(Requests());
    dialog.show();
    QTest::keyClicks(Child<CNumericEdit>(dialog, "amountEdit"), "1");
    QTest::keyClicks(Child<QLineEdit>(dialog, "gsmEdit"), QString(70, u'9'));
    QTest::keyClicks(Child<QLineEdit>(dialog, "referenceEdit"), QString(70, u'R'));
    dialog.accept();
    EXPECT_EQ(dialog.ClientGsmNumber(), std::string(63, '9'));
    EXPECT_EQ(dialog.MerchantReference(), std::string(63, 'R'));
}

// A cashier opens the dialog and types the amount: the digits must land in the amount field.
TEST_F(TransDlgTest, TypedDigitsGoToTheAmountField) {
    WriteSmsAccount("", "");
    Allow({0x8810, 0x8860});
    CTransDlg dialog(Requests());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClicks(QApplication::focusWidget(), "1250");
    EXPECT_EQ(Child<CNumericEdit>(dialog, "amountEdit")->text().toStdString(), "12.50");
    EXPECT_EQ(Child<QComboBox>(dialog, "typeList")->currentIndex(), 0);
}

// Amount 0 would be stored as no transaction: OK says so and keeps the dialog open.
TEST_F(TransDlgTest, ZeroAmountIsRefusedWithAMessage) {
    WriteSmsAccount("", "");
    Allow({0x8810});
    for (const char* typed : {"", "0", "000"}) {
        SCOPED_TRACE(typed);
        CTransDlg dialog(Requests());
        dialog.show();
        QTest::keyClicks(Child<CNumericEdit>(dialog, "amountEdit"), typed);
        QString shown;
        const OnNextModal<QMessageBox> reader([&](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        dialog.accept();
        EXPECT_EQ(shown, QStringLiteral("Enter an amount above 0.00."));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), 0);
    }
}

// A program started while the pinpad was already running never hears its types: every type of
// the table is offered instead of none.
TEST_F(TransDlgTest, PinpadThatHasNotAnnouncedItsTypesIsOfferedEveryType) {
    WriteSmsAccount("", "");
    Requests().ClearAllowedTransactions();
    CTransDlg dialog(Requests());
    dialog.show();
    auto* types = Child<QComboBox>(dialog, "typeList");
    ASSERT_EQ(types->count(), static_cast<int>(TransactionTypeCodes().size()));
    EXPECT_EQ(types->itemText(0).toStdString(), "Sale");
    types->setCurrentIndex(types->findText(QStringLiteral("Refund")));
    QTest::keyClicks(Child<CNumericEdit>(dialog, "amountEdit"), "100");
    dialog.accept();
    EXPECT_EQ(dialog.TypeCode(), 0x8860);
}

// Tab and Shift+Tab move between the fields: "12.50, Tab, 4711" is 12.50 with reference 4711 (the
// amount field once kept the Tab and charged 125,047.11). Every field is reached from the keyboard.
TEST_F(TransDlgTest, TabMovesBetweenTheFields) {
    const struct {
        bool gsmRow;
        std::vector<const char*> order;  // from the amount field on, Tab by Tab
    } cases[] = {
        {false, {"amountEdit", "referenceEdit"}},
        {true, {"amountEdit", "gsmEdit", "referenceEdit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gsmRow ? "with the GSM row" : "without it");
        WriteSmsAccount(c.gsmRow ? "shop" : "", c.gsmRow ? "secret" : "");
        Allow({0x8810, 0x8860});
        CTransDlg dialog(Requests());
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClicks(QApplication::focusWidget(), "1250");
        for (const char* name : c.order) {
            EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), name);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // Shift+Tab back to the reference, then on round to the type list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "referenceEdit");
        QTest::keyClicks(QApplication::focusWidget(), "4711");
        while (QApplication::focusWidget()->objectName() != QStringLiteral("typeList")) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        dialog.accept();
        EXPECT_EQ(dialog.Amount(), 1250);
        EXPECT_EQ(dialog.MerchantReference(), "4711");
        EXPECT_EQ(dialog.TypeCode(), 0x8860);
    }
}

// An amount above the manager's limit (1,000.00 unless set) is asked once more; No keeps the
// dialog open with the amount, Yes sends it. At the limit nothing is asked.
TEST_F(TransDlgTest, LargeAmountIsAskedOnceMore) {
    WriteSmsAccount("", "");
    Allow({0x8810});
    const struct {
        const char* typed;
        bool asked;
        QMessageBox::StandardButton answer;
        int result;
    } cases[] = {
        {"100000", false, QMessageBox::NoButton, QDialog::Accepted},
        {"100001", true, QMessageBox::No, 0},
        {"12504711", true, QMessageBox::Yes, QDialog::Accepted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        CTransDlg dialog(Requests());
        dialog.show();
        QTest::keyClicks(Child<CNumericEdit>(dialog, "amountEdit"), c.typed);
        QString asked;
        const OnNextModal<QMessageBox> answerer([&](QMessageBox* box) {
            asked = box->text();
            box->button(c.answer)->click();
        });
        dialog.accept();
        EXPECT_EQ(!asked.isEmpty(), c.asked);
        if (c.asked) EXPECT_TRUE(asked.startsWith(QStringLiteral("Charge "))) << asked.toStdString();
        EXPECT_EQ(dialog.result(), c.result);
    }
}

// A screen reader names each field by its label, the type list too (not only by its current value).
TEST_F(TransDlgTest, FieldsAreNamedByTheirLabels) {
    WriteSmsAccount("shop", "secret");
    Allow({0x8810});
    CTransDlg dialog(Requests());
    dialog.show();
    const struct {
        const char* field;
        const char* name;
    } cases[] = {{"typeList", "Transaction"}, {"amountEdit", "Amount"}, {"gsmEdit", "Client GSM"},
                 {"referenceEdit", "Reference"}};
    for (const auto& c : cases) {
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(Child<QWidget>(dialog, c.field));
        ASSERT_NE(field, nullptr) << c.field;
        // The label it is labelled by (a list on Linux is named by its value, and read out with
        // this label).
        const auto labels = field->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1) << c.field;
        EXPECT_EQ(labels.front().first->text(QAccessible::Name).toStdString(), c.name) << c.field;
        if (std::string(c.field) != "typeList") {
            EXPECT_EQ(field->text(QAccessible::Name).toStdString(), c.name) << c.field;
        }
    }
}
