/*
 * Converts between cash-register amount text and int32 hundredths. It formats a digit string with
 * a point and thousands commas, checks that digits fit an int32, and reads the digits out of any
 * text.
 */
#include "amount_text.h"

#include <limits>

// Leading zeros are dropped first. "00123456" leaves six digits, a comma goes before the
// fifth-last digit and a point before the last two, giving "1,234.56".
std::string FormatAmountDigits(std::string_view digits) {
    const auto first = digits.find_first_not_of('0');
    const std::string_view significant =
        first == std::string_view::npos ? std::string_view{} : digits.substr(first);
    const std::size_t n = significant.size();
    if (n == 0) return "0.00";
    if (n == 1) return "0.0" + std::string(significant);
    if (n == 2) return "0." + std::string(significant);

    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t left = n - i;  // digits from here to the end
        if (i > 0 && (left == 5 || left == 8)) text += ',';
        if (left == 2) text += '.';
        text += significant[i];
    }
    return text;
}

// Expects digits only. It stops as soon as the running value exceeds INT32_MAX, so long strings
// cannot overflow the int64.
bool AmountDigitsFit(std::string_view digits) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
        if (value > kMax) return false;
    }
    return true;
}

// Non-digits are skipped, so "12.34" reads as 1234. A value past INT32_MAX is clamped to it.
std::int32_t AmountFromText(std::string_view text) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') continue;
        value = value * 10 + (c - '0');
        if (value > kMax) return static_cast<std::int32_t>(kMax);
    }
    return static_cast<std::int32_t>(value);
}
