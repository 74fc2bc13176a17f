/*
 * Decodes the fixed-layout MESSAGE_START_TRANS payload and checks it. ParseStartTrans reads the
 * type and amount fields twice: leniently, through ParseHexTypeCode and ParseAmountField, for the
 * values passed on, and strictly, through IsExactTypeCode and AmountDigits, for StartTransProblem.
 * That check refuses a malformed type or amount, an amount above the limit, or a type missing from
 * the pinpad's announced list.
 */
#include "rc_start_trans.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/fixed_field.h"
#include "common/little_endian.h"
#include "remote/rc_protocol.h"
#include "requests/transaction.h"

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Stops at the first NUL; any byte outside printable ASCII becomes '?', so the log line stays one
// readable line.
std::string Printable(const char* field, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size && field[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        text += c >= 0x20 && c < 0x7F ? field[i] : '?';
    }
    return text;
}

// Every one of the kRcTypeFieldSize characters must be a hex digit; a NUL or a space fails the
// type.
bool IsExactTypeCode(const char* field) {
    return std::all_of(field, field + kRcTypeFieldSize, [](char c) { return HexDigitValue(c) >= 0; });
}

// Digits from the field's start, then nothing but NULs: "1250", "000000001250".
std::int64_t AmountDigits(const char* field, std::size_t size) {
    // "12a" and a field starting with NUL both give -1, as does a digit after a NUL.
    std::size_t digits = 0;
    std::int64_t value = 0;
    for (; digits < size && field[digits] >= '0' && field[digits] <= '9'; ++digits) value = value * 10 + (field[digits] - '0');
    if (digits == 0) return -1;
    for (std::size_t i = digits; i < size; ++i) {
        if (field[i] != '\0') return -1;
    }
    return value;
}

bool IsAllowed(const AllowedTransactionTable& allowed, std::uint16_t code) {
    // The count is clamped to the range 0 to kMaxAllowedTransactions, so a negative or oversized
    // count reads no entry beyond the table; each entry begins with its code as a little-endian
    // 16-bit value.
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(allowed.count, 0)), kMaxAllowedTransactions);
    for (std::size_t i = 0; i < count; ++i) {
        if (ReadUint16Le(allowed.entries.data() + i * kAllowedEntrySize) == code) return true;
    }
    return false;
}

}  // namespace

std::uint16_t ParseHexTypeCode(const char* text) {
    // Bytes start as 0xFF, so missing digits leave F nibbles: "12G3" skips G and gives 0x123F, and
    // "ZZZZ" gives 0xFFFF.
    std::uint8_t bytes[2] = {0xFF, 0xFF};
    std::size_t digits = 0;
    for (std::size_t i = 0; i < kRcTypeFieldSize && digits < 4; ++i) {
        const int value = HexDigitValue(text[i]);
        if (value < 0) continue;
        std::uint8_t& target = bytes[digits / 2];
        if (digits % 2 == 0) {
            target = static_cast<std::uint8_t>((value << 4) | 0x0F);
        } else {
            target = static_cast<std::uint8_t>((target & 0xF0) | value);
        }
        ++digits;
    }
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::int32_t ParseAmountField(const char* field, std::size_t size) {
    std::size_t i = 0;
    while (i < size && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
    bool negative = false;
    if (i < size && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';

    // kLimit is 2^31, so a negative amount can reach the int32 minimum while a positive one is
    // clipped one lower; "-99999999999" gives -2147483648.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (; i < size && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = std::min(value * 10 + (field[i] - '0'), kLimit);
    }
    if (negative) return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(std::min(value, kLimit - 1));
}

StartTransRequest ParseStartTrans(std::span<const std::uint8_t> payload) {
    // The buffer starts zeroed, so a short payload reads as NUL-padded and a longer one is cut to
    // kRcStartTransSize.
    std::array<char, kRcStartTransSize> fields{};
    std::memcpy(fields.data(), payload.data(), std::min(payload.size(), fields.size()));

    StartTransRequest request;
    request.typeCode = ParseHexTypeCode(fields.data());
    request.amount = ParseAmountField(fields.data() + kRcAmountOffset, kRcAmountFieldSize);
    request.gsmNumber = FieldText(fields.data() + kRcGsmOffset, kRcGsmFieldSize);
    request.reference = FieldText(fields.data() + kRcReferenceOffset, kRcReferenceFieldSize);
    request.typeExact = IsExactTypeCode(fields.data());
    request.amountDigits = AmountDigits(fields.data() + kRcAmountOffset, kRcAmountFieldSize);
    request.typeText = Printable(fields.data(), kRcTypeFieldSize);
    request.amountText = Printable(fields.data() + kRcAmountOffset, kRcAmountFieldSize);
    return request;
}

std::optional<StartTransRefusal> StartTransProblem(const StartTransRequest& request, long amountLimit,
                                                   const AllowedTransactionTable& allowed) {
    char line[256];
    // The checks run in a fixed order and the first one that fails gives the only refusal: type
    // form, amount form, limit, then allowed list.
    if (!request.typeExact) {
        std::snprintf(line, sizeof line, "Error: START TRANS type \"%s\" is not four hexadecimal digits, request refused",
                      request.typeText.c_str());
        return StartTransRefusal{"ERROR - INVALID TRANSACTION TYPE, REQUEST REFUSED", line};
    }
    if (request.amountDigits < 0) {
        std::snprintf(line, sizeof line, "Error: START TRANS amount \"%s\" is not digits only, request refused",
                      request.amountText.c_str());
        return StartTransRefusal{"ERROR - INVALID AMOUNT, REQUEST REFUSED", line};
    }
    if (request.amountDigits > amountLimit) {
        std::snprintf(line, sizeof line, "Error: START TRANS amount %s is above AMOUNT_LIMIT %ld, request refused",
                      request.amountText.c_str(), amountLimit);
        return StartTransRefusal{"ERROR - AMOUNT ABOVE LIMIT, REQUEST REFUSED", line};
    }
    // An empty list announced tells nothing of what the pinpad runs; a withdrawal runs nothing.
    if (request.amountDigits != 0 && allowed.announced && allowed.count > 0 && !IsAllowed(allowed, request.typeCode)) {
        std::snprintf(line, sizeof line, "Error: START TRANS type %04X is not in the pinpad's allowed list, request refused",
                      request.typeCode);
        return StartTransRefusal{"ERROR - TRANSACTION TYPE NOT ALLOWED, REQUEST REFUSED", line};
    }
    return std::nullopt;
}
