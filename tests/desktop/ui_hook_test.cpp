#include "desktop_ui_hook.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <cstring>
#include <vector>
#include <chrono>
#include <thread>

#include "amount_dialog.h"
#include "color_static.h"
#include "modal_dialogs.h"
#include "link/link_state.h"
#include "numeric_edit.h"
#include "host/host_parts.h"
#include "requests/request_state.h"
#include "requests/transaction.h"
#include "trans_dlg.h"
#include "support/test_env.h"
#include "termbridge_dlg.h"

namespace {

// A worker thread of the core, reaching the window only through Ui().
void OnWorker(const std::function<void()>& call) {
    std::thread worker(call);
    worker.join();
}

class UiHookTest : public ::testing::Test {
protected:
    void SetUp() override { window_.show(); }

    template <typename T>
    T* Child(const QString& name) {
        return window_.findChild<T*>(name);
    }

    TempDataDir dir_{ProgramKind::Desktop};
    CTermbridgeDlg window_{Running()};
};

}  // namespace

TEST_F(UiHookTest, WorkerCallsArriveQueuedOnTheGuiThread) {
    auto* line = Child<CColorStatic>(QStringLiteral("displayLine2"));
    auto* frame = Child<CColorStatic>(QStringLiteral("displayFrame"));
    auto* transaction = Child<QPushButton>(QStringLiteral("transactionButton"));
    auto* configuration = Child<QPushButton>(QStringLiteral("configurationButton"));
    auto* printer = Child<CColorStatic>(QStringLiteral("printerLine"));

    OnWorker([] {
        Ui().SetDisplayText(2, "INSERT CARD \xC9");
        Ui().SetDisplayText(6, "frame");
        Ui().SetDisplayText(7, "nowhere");
        Ui().EnableTransactionButton(true);
        Ui().EnableConfigurationButton(false);
        Ui().SetPrinterStatus("Printer available", kDarkGreen);
    });
    // Nothing has touched a widget from the worker: the calls wait for the GUI loop.
    EXPECT_TRUE(line->text().isEmpty());
    EXPECT_FALSE(transaction->isEnabled());

    EXPECT_TRUE(QTest::qWaitFor([&] { return !line->text().isEmpty(); }));
    EXPECT_EQ(line->text(), QStringLiteral("INSERT CARD \u00C9"));
    EXPECT_EQ(frame->text(), QStringLiteral("frame"));
    EXPECT_EQ(printer->text(), QStringLiteral("Printer available"));
    EXPECT_EQ(printer->TextColour(), QColor(0, 127, 0));
    // Transaction only beside a port that is OK; Configuration greys only for a long request.
    EXPECT_FALSE(transaction->isEnabled()) << "no link";
    EXPECT_TRUE(configuration->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !configuration->isEnabled(); }, 5000));
    Link().SerialPortInitialized.store(1);
    OnWorker([] {
        Ui().EnableTransactionButton(true);
        Ui().EnableConfigurationButton(true);
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return transaction->isEnabled() && configuration->isEnabled(); }));
    Link().SerialPortInitialized.store(0);
}

// The pinpad polls many times a second: each short request leaves Configuration as it was.
TEST_F(UiHookTest, ShortRequestsLeaveConfigurationEnabled) {
    auto* configuration = Child<QPushButton>(QStringLiteral("configurationButton"));
    for (int request = 0; request < 20; ++request) {
        OnWorker([] { Ui().EnableConfigurationButton(false); });
        QTest::qWait(20);
        EXPECT_TRUE(configuration->isEnabled()) << "request " << request;
        OnWorker([] { Ui().EnableConfigurationButton(true); });
        QTest::qWait(20);
        EXPECT_TRUE(configuration->isEnabled()) << "request " << request;
    }
    QTest::qWait(2000);
    EXPECT_TRUE(configuration->isEnabled());
}

// The pinpad's request must not wait for a person: the worker goes on while the box, with its
// text, caption and icon, stays open; the same text twice opens one box.
TEST_F(UiHookTest, ShowMessageFromAWorkerDoesNotWaitForTheBox) {
    const auto openBoxes = [this] {
        QList<QMessageBox*> shown;
        for (QMessageBox* box : window_.findChildren<QMessageBox*>()) {
            if (box->isVisible()) shown << box;
        }
        return shown;
    };
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        Ui().ShowMessage("NO DEFAULT PRINTER FOUND, PRINTING ABORTED", "Termbridge", MessageIcon::Information);
        Ui().ShowMessage("NO DEFAULT PRINTER FOUND, PRINTING ABORTED", "Termbridge", MessageIcon::Information);
        returned.store(true);
    });
    // No event loop runs here: a worker that waited for the box would never return.
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }, std::chrono::seconds(5)));
    worker.join();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !openBoxes().isEmpty(); }));
    QCoreApplication::processEvents();
    const QList<QMessageBox*> boxes = openBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), QStringLiteral("NO DEFAULT PRINTER FOUND, PRINTING ABORTED"));
    EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("Termbridge"));
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Information);
    // The window stays usable while the box is open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    boxes[0]->accept();
}

// On the window's own thread too: a box shown during the start does not hold the start up, and
// the same text twice (both FTDI instances fail alike) is one box.
TEST_F(UiHookTest, ShowMessageOnTheGuiThreadDoesNotWaitEither) {
    Ui().ShowMessage("Error: Can't Load ft8u245.dll", "Termbridge", MessageIcon::None);
    Ui().ShowMessage("Error: Can't Load ft8u245.dll", "Termbridge", MessageIcon::None);
    Ui().ShowMessage("Error: can't write configuration to x", "", MessageIcon::None);
    QStringList shown;
    for (QMessageBox* box : window_.findChildren<QMessageBox*>()) {
        if (box->isVisible()) shown << box->text();
    }
    EXPECT_EQ(shown, QStringList({QStringLiteral("Error: Can't Load ft8u245.dll"),
                                  QStringLiteral("Error: can't write configuration to x")}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(UiHookTest, AmountQuestionAnswers) {
    const struct {
        const char* name;
        const char* typed;  // nullptr: Cancel
        int answer;
    } cases[] = {{"OK", "1234", 1234}, {"zero", "0", 0}, {"Cancel", nullptr, -2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Requests().AmountAnswer.store(-1);
        const OnNextModal<AmountDialog> user([&](AmountDialog* dialog) {
            if (c.typed == nullptr) {
                dialog->reject();
                return;
            }
            dialog->findChild<QLineEdit*>(QStringLiteral("amountEdit"))->setText(QString::fromLatin1(c.typed));
            dialog->accept();
        });
        OnWorker([] { Ui().RequestAmount(); });
        EXPECT_TRUE(QTest::qWaitFor([] { return Requests().AmountAnswer.load() != -1; }));
        EXPECT_EQ(Requests().AmountAnswer.load(), c.answer);
    }
}

// The pinpad gave up waiting and asked again: the open box answers both questions.
TEST_F(UiHookTest, RepeatedAmountQuestionOpensNoSecondBox) {
    Requests().AmountAnswer.store(-1);
    int boxes = 0;
    const OnNextModal<AmountDialog> user([&](AmountDialog* dialog) {
        ++boxes;
        QCoreApplication::processEvents();  // the second question arrives meanwhile
        dialog->findChild<QLineEdit*>(QStringLiteral("amountEdit"))->setText(QStringLiteral("77"));
        dialog->accept();
    });
    OnWorker([] {
        Ui().RequestAmount();
        Ui().RequestAmount();
    });
    EXPECT_TRUE(QTest::qWaitFor([] { return Requests().AmountAnswer.load() != -1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(Requests().AmountAnswer.load(), 77);
    EXPECT_EQ(boxes, 1);
}

// Once the window is ending, a worker's message box must not hold it up.
TEST_F(UiHookTest, AfterExitWorkersNoLongerWait) {
    window_.ExitProgram();
    EXPECT_FALSE(window_.isVisible());
    const OnNextModal<QMessageBox> closer([](QMessageBox* box) { box->accept(); });
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        Ui().ShowMessage("late", "Error", MessageIcon::Exclamation);
        Ui().SetDisplayText(0, "late");
        returned.store(true);
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }));
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(closer.Acted());
    EXPECT_TRUE(Child<CColorStatic>(QStringLiteral("displayLine0"))->text().isEmpty());
}

// A worker already waiting for its box when the window starts to end is let go at once, before
// the main thread blocks in stopping that worker.
TEST_F(UiHookTest, ExitReleasesAWorkerWaitingForItsBox) {
    std::atomic<bool> calling{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        calling.store(true);
        Ui().ShowMessage("pending", "Error", MessageIcon::Exclamation);
        returned.store(true);
    });
    ASSERT_TRUE(WaitFor([&] { return calling.load(); }));
    // Gives the worker time to post its box; if it has not, it finds the hook closed: same end.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const OnNextModal<QMessageBox> closer([](QMessageBox* box) { box->accept(); });
    window_.ExitProgram();
    // No event loop runs here: only the exit itself can have released the worker.
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }, std::chrono::seconds(5)));
    worker.join();
    EXPECT_FALSE(closer.Acted());
}

namespace {

std::vector<std::uint8_t> ResultBlock(std::int32_t amount, const char* reference, const char* responseCode) {
    const TransactionBlock block = MakeTransactionBlock(0x8810, amount, reference);
    std::vector<std::uint8_t> bytes(block.begin(), block.end());
    std::memcpy(bytes.data() + 18, responseCode, std::strlen(responseCode) + 1);
    return bytes;
}

}  // namespace

// The window shows how the last sale ended, by the response code, with its amount, reference
// and who started it; a sale whose link dropped is lost, not silently gone.
TEST_F(UiHookTest, LastSaleOutcomeIsShownUntilTheNextSale) {
    enum class End { Result, LinkDown, Unsigned };
    const struct {
        const char* name;
        bool fromTill;
        End end;
        const char* responseCode;
        const char* shown;
        QColor colour;
    } cases[] = {
        {"approved at the till", true, End::Result, "00", "APPROVED 12.50  INV-7  (till)", QColor(0, 127, 0)},
        {"declined for the cash register", false, End::Result, "05", "DECLINED (05) 12.50  INV-7  (cash register)",
         QColor(127, 0, 0)},
        {"link dropped", true, End::LinkDown, "",
         "LOST 12.50  INV-7  (till): outcome unknown: check the pinpad's receipt before charging again",
         QColor(127, 0, 0)},
        {"block without signature", false, End::Unsigned, "00", "IN PROGRESS 12.50  INV-7  (cash register)",
         QColor(0, 0, 0)},
    };
    auto* line = Child<CColorStatic>(QStringLiteral("saleLine"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fromTill) {
            // As the Transaction dialog would store it; the cash register's differs in reference.
            const OnNextModal<CTransDlg> cashier([](CTransDlg* dialog) {
                QTest::keyClicks(dialog->findChild<CNumericEdit*>(QStringLiteral("amountEdit")), "1250");
                QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("referenceEdit")), "INV-7");
                dialog->accept();
            });
            Requests().SetAllowedTransactions(std::vector<std::uint16_t>{0x8810}.data(), 1);
            // A till sale goes only to a pinpad that talks.
            Link().SerialPortInitialized.store(1);
            RecordFrameArrival(Link());
            window_.OnTransaction();
            ASSERT_TRUE(cashier.Acted());
        }
        Link().SerialPortInitialized.store(1);
        OnWorker([] { Ui().TransactionStarted(0x8810, 1250, "INV-7"); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return line->text().startsWith(QStringLiteral("IN PROGRESS")); }));
        switch (c.end) {
            case End::Result:
                OnWorker([&] { Ui().TransactionEnded(ResultBlock(1250, "INV-7", c.responseCode)); });
                break;
            case End::Unsigned: {
                std::vector<std::uint8_t> block = ResultBlock(1250, "INV-7", c.responseCode);
                block[0] = 0;
                OnWorker([&] { Ui().TransactionEnded(block); });
                break;
            }
            case End::LinkDown:
                Link().SerialPortInitialized.store(0);
                window_.OnPortTimer();
                break;
        }
        QTest::qWait(50);
        EXPECT_EQ(line->toolTip().toStdString(), c.shown);
        EXPECT_EQ(line->TextColour(), c.colour);
        // The link coming back does not change a shown outcome.
        Link().SerialPortInitialized.store(1);
        window_.OnPortTimer();
        EXPECT_EQ(line->toolTip().toStdString(), c.shown);
    }
    Link().SerialPortInitialized.store(0);
}

// A result whose sale this run did not see start (the earlier run handed it over) cannot say
// who started it.
TEST_F(UiHookTest, ResultOfASaleStartedBeforeTheRestartIsNotLabelledCashRegister) {
    auto* line = Child<CColorStatic>(QStringLiteral("saleLine"));
    OnWorker([] { Ui().TransactionEnded(ResultBlock(4200, "DESK-1", "00")); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !line->toolTip().isEmpty(); }));
    EXPECT_EQ(line->toolTip().toStdString(), "APPROVED 42.00  DESK-1  (before restart)");
}
