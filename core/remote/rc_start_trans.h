#pragma once
// The MESSAGE_START_TRANS request: type code, amount, GSM number, reference.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "config/number_setting.h"

struct AllowedTransactionTable;

// The highest amount a START may carry, in the smallest unit (999,999.99 by default).
inline constexpr NumberSetting kAmountLimitSetting{"AMOUNT_LIMIT", 99999999, 1, 2147483647};

struct StartTransRequest {
    std::uint16_t typeCode;
    std::int32_t amount;
    std::string gsmNumber;
    std::string reference;
    bool typeExact;            // the type field is four hexadecimal digits
    std::int64_t amountDigits; // the amount field as digits only (NUL-padded), -1 when it is not that
    std::string typeText, amountText;  // the fields as they came, for the log; unprintable bytes as '?'
};

// Why a START is not what a till means, as its reply and its log line.
struct StartTransRefusal {
    std::string reply;
    std::string logLine;
};

// A type other than four hex digits, or one the pinpad's announced list lacks; an amount other
// than digits, or above the limit. An amount of 0 is a withdrawal and refused for its type only.
std::optional<StartTransRefusal> StartTransProblem(const StartTransRequest& request, long amountLimit,
                                                   const AllowedTransactionTable& allowed);

// A payload shorter than 144 bytes reads as if NUL-padded.
StartTransRequest ParseStartTrans(std::span<const std::uint8_t> payload);

// Four characters as hex digits into two bytes, high nibble first; other characters are
// skipped, a byte without a digit stays 0xFF and a lone last digit keeps the low nibble F.
std::uint16_t ParseHexTypeCode(const char* text);

// Leading white space, an optional sign, then digits up to the first other character, all
// within the field: the amount has no NUL of its own and the GSM number follows right behind.
// Saturates at the int32 limits; 0 without digits.
std::int32_t ParseAmountField(const char* field, std::size_t size);
