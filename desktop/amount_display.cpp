#include "amount_display.h"

#include <string>

#include "amount_text.h"

QString AmountDisplayText(std::int64_t hundredths, const QLocale& locale) {
    if (locale.language() == QLocale::C) {
        return QString::fromLatin1(FormatAmountDigits(std::to_string(hundredths < 0 ? 0 : hundredths)).c_str());
    }
    // Exact: every int32 of hundredths is a double with two exact decimals after rounding.
    return locale.toCurrencyString(static_cast<double>(hundredths) / 100.0, locale.currencySymbol(), 2);
}
