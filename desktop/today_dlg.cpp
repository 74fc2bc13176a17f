/*
 * Shows today's card transactions from the journal and lets the cashier print one of their tickets
 * again. The constructor builds a read-only five-column table, a totals label and a Reprint
 * button, then calls Fill. Fill counts the journal entries dated today into day_ and writes one
 * row per transaction, in the same order. Because of that order, a table row index is also an
 * index into day_.transactions, which is how both the selection handler and Reprint find the
 * ticket. Reprint runs the print call off the window's thread and warns when it returns nonzero.
 */
#include "today_dlg.h"

#include <QDate>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "amount_display.h"
#include "ansi_qstring.h"
#include "beside_the_window.h"
#include "config/log.h"
#include "host/host_parts.h"
#include "output/ticket_print.h"
#include "requests/transaction.h"

namespace {

// A code the type table does not name is shown as four uppercase hex digits; for example, 26
// becomes "001A".
QString TypeName(std::uint16_t code) {
    std::string name;
    TransactionTypeName(code, name);
    return name.empty() ? QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')).toUpper() : FromAnsi(name);
}

// A declined transaction shows its response code; the Unknown case leaves the switch and gets the
// text below.
QString OutcomeText(const DayTransaction& t) {
    switch (t.outcome) {
        case DayOutcome::Approved: return QStringLiteral("approved");
        case DayOutcome::Declined: return QStringLiteral("declined (%1)").arg(FromAnsi(t.responseCode));
        case DayOutcome::Unknown: break;
    }
    return QStringLiteral("outcome unknown");
}

}  // namespace

CTodayDlg::CTodayDlg(Host::Parts& parts, QWidget* parent)
    : QDialog(parent), parts_(parts), table_(new QTableWidget(this)), totals_(new QLabel(this)),
      reprintButton_(new QPushButton(QStringLiteral("&Reprint"), this)) {
    setWindowTitle(QStringLiteral("Today"));
    auto* layout = new QVBoxLayout(this);
    // setBuddy lets the caption's Alt+T mnemonic move focus to the table.
    auto* caption = new QLabel(QStringLiteral("&Transactions of %1").arg(QLocale().toString(QDate::currentDate())), this);
    caption->setBuddy(table_);
    layout->addWidget(caption);
    table_->setObjectName(QStringLiteral("todayTable"));
    table_->setAccessibleName(QStringLiteral("Transactions of today"));
    table_->setColumnCount(5);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Type"), QStringLiteral("Amount"), QStringLiteral("Reference"),
         QStringLiteral("Outcome")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_);
    totals_->setObjectName(QStringLiteral("todayTotals"));
    totals_->setAccessibleName(QStringLiteral("Totals"));
    totals_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(totals_);
    auto* buttons = new QDialogButtonBox(this);
    reprintButton_->setObjectName(QStringLiteral("reprintButton"));
    buttons->addButton(reprintButton_, QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(QStringLiteral("C&lose"), QDialogButtonBox::RejectRole);
    // Neither button becomes the default button when it has focus.
    close->setAutoDefault(false);
    reprintButton_->setAutoDefault(false);
    layout->addWidget(buttons);
    connect(reprintButton_, &QPushButton::clicked, this, &CTodayDlg::Reprint);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        const int row = table_->currentRow();
        // Reprint stays enabled only while the selected transaction kept a ticket; with no current
        // row the button is off.
        reprintButton_->setEnabled(row >= 0 && !day_.transactions[static_cast<std::size_t>(row)].ticket.empty());
    });
    resize(600, 380);
    Fill();
}

void CTodayDlg::Fill() {
    // The day runs from local midnight to the next midnight. CountDay receives both bounds in
    // milliseconds since the epoch.
    const QDateTime from(QDate::currentDate().startOfDay());
    const QDateTime to(QDate::currentDate().addDays(1).startOfDay());
    day_ = CountDay(parts_.journal.Transactions(), from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch());
    table_->setRowCount(static_cast<int>(day_.transactions.size()));
    int row = 0;
    for (const DayTransaction& t : day_.transactions) {
        const QString cells[] = {QDateTime::fromMSecsSinceEpoch(t.timeMs).toString(QStringLiteral("HH:mm:ss")),
                                 TypeName(t.typeCode), AmountDisplayText(t.amount), FromAnsi(t.reference),
                                 OutcomeText(t)};
        // Each cell gets its own new item, which the table then owns; setRowCount above has
        // already sized the table for these rows.
        for (int column = 0; column < 5; ++column) table_->setItem(row, column, new QTableWidgetItem(cells[column]));
        table_->item(row, 2)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ++row;
    }
    table_->resizeColumnsToContents();
    // Selecting the newest row may fire the selection handler. The next line sets the button
    // directly as well, which also covers an empty day, where nothing is selected.
    if (row > 0) table_->selectRow(row - 1);
    reprintButton_->setEnabled(row > 0 && !day_.transactions.back().ticket.empty());
    totals_->setText(TotalsText(day_));
}

QString CTodayDlg::TotalsText(const DayTotals& day, const QLocale& locale) {
    // With no types there would be no lines to join, so a sentence stands in for the empty text.
    if (day.types.empty()) return QStringLiteral("No card transactions today.");
    QStringList lines;
    for (const DayTypeTotals& type : day.types) {
        QString line = QStringLiteral("%1: %2 approved %3, %4 declined %5")
                           .arg(TypeName(type.typeCode))
                           .arg(type.approved)
                           .arg(AmountDisplayText(type.approvedAmount, locale))
                           .arg(type.declined)
                           .arg(AmountDisplayText(type.declinedAmount, locale));
        // The unknown part is added only for a type that has such transactions; otherwise a line
        // ends with its declined amount.
        if (type.unknown > 0) {
            line += QStringLiteral(", %1 outcome unknown %2").arg(type.unknown).arg(AmountDisplayText(type.unknownAmount, locale));
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

// A print server that does not answer must not freeze the window meanwhile.
void CTodayDlg::Reprint() {
    const int row = table_->currentRow();
    if (row < 0) return;
    const DayTransaction& t = day_.transactions[static_cast<std::size_t>(row)];
    if (t.ticket.empty()) return;
    LogMessage("Ticket printed again: %s", FromAnsi(t.reference).toLatin1().constData());
    int printed = 0;
    // The print call works on a copy of the ticket. The lambda writes the result into printed,
    // which it captures by reference.
    const std::vector<std::uint8_t> ticket = t.ticket;
    RunBesideTheWindow([this, &printed, &ticket] { printed = ReprintTicket(parts_.output, ticket.data(), ticket.size()); });
    // Any nonzero result from ReprintTicket counts as a failed print.
    if (printed != 0) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("The ticket of %1 %2 could not be printed.")
                                                      .arg(AmountDisplayText(t.amount), FromAnsi(t.reference)));
    }
}
