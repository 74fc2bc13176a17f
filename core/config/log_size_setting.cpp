/*
 * Turns the LOG_MAX_SIZE text into a byte count, or nothing when the text is not a number with at
 * most one size letter.
 */
#include "log_size_setting.h"

#include <cctype>
#include <limits>

std::optional<std::uint64_t> ParseLogSize(const std::string& text) {
    std::size_t at = 0;
    std::uint64_t value = 0;
    // Digits stop here so that even the G multiplier cannot overflow 64 bits; each step stays far
    // below overflow before the check.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max() / 1024 / 1024 / 1024;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
        value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
        if (value > kMax) return std::nullopt;
    }
    if (at == 0) return std::nullopt;
    if (at == text.size()) return value;
    // Exactly one letter may follow the digits: "10M" passes, "10MB" and "10 M" do not.
    if (at + 1 != text.size()) return std::nullopt;
    switch (std::toupper(static_cast<unsigned char>(text[at]))) {
    case 'K':
        return value * 1024;
    case 'M':
        return value * 1024 * 1024;
    case 'G':
        return value * 1024 * 1024 * 1024;
    default:
        return std::nullopt;
    }
}
