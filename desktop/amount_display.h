#pragma once
// Amounts as the cashier reads them: in the locale's notation, with its currency. The C locale
// keeps the cash-register notation ("1,234.56", no currency), which the log uses too.

#include <QLocale>
#include <QString>
#include <cstdint>

QString AmountDisplayText(std::int64_t hundredths, const QLocale& locale = QLocale());
