#pragma once
// "Today": the day's card transactions from the journal, totals per type in currency units,
// and any of their tickets printed again.

#include <QDialog>
#include <QLocale>
#include <QString>

#include "host/host.h"
#include "requests/day_totals.h"

class QLabel;
class QPushButton;
class QTableWidget;

class CTodayDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTodayDlg(Host::Parts& parts, QWidget* parent = nullptr);

    // The totals as the window shows them, one line per type ("Sale: 3 approved 45.60, ...").
    static QString TotalsText(const DayTotals& day, const QLocale& locale = QLocale());

private:
    void Fill();
    void Reprint();

    Host::Parts& parts_;
    DayTotals day_;
    QTableWidget* table_;
    QLabel* totals_;
    QPushButton* reprintButton_;
};
