/*
 * Pulls the amount, type, response code and reference out of a fixed-size result block by byte
 * offset. The sale outcome is then derived from the response code.
 */
#include "ecr_result.h"

#include <cstring>

#include "common/fixed_field.h"

namespace {

constexpr std::size_t kAmountOffset = 12;
constexpr std::size_t kTypeOffset = 16;
constexpr std::size_t kResponseOffset = 18;
constexpr std::size_t kResponseSize = 3;
constexpr std::size_t kReferenceOffset = 114;

std::string TextAt(const std::uint8_t* at, std::size_t size) {
    return FieldText(reinterpret_cast<const char*>(at), size);
}

}  // namespace

ResultFields DecodeResult(const std::array<std::uint8_t, kRcResultBlockSize>& block) {
    ResultFields fields;
    const std::uint8_t* b = block.data();
    // The amount is four bytes, little-endian, at offset 12, read as signed: bytes E2 04 00 00
    // give 1250.
    fields.amount = static_cast<std::int32_t>(std::uint32_t{b[kAmountOffset]} | std::uint32_t{b[kAmountOffset + 1]} << 8 |
                                              std::uint32_t{b[kAmountOffset + 2]} << 16 |
                                              std::uint32_t{b[kAmountOffset + 3]} << 24);
    fields.typeCode = static_cast<std::uint16_t>(b[kTypeOffset] | b[kTypeOffset + 1] << 8);
    // The reference runs from offset 114 to the end of the block.
    fields.reference = TextAt(b + kReferenceOffset, kRcResultBlockSize - kReferenceOffset);
    fields.responseCode = TextAt(b + kResponseOffset, kResponseSize);
    // The outcome is set only when the block begins with these five characters and a response code
    // is present; otherwise it stays Unknown.
    const bool signed13993 = std::memcmp(b, "13993", 5) == 0;
    if (signed13993 && !fields.responseCode.empty()) {
        fields.outcome = fields.responseCode == "00" ? SaleOutcome::Approved : SaleOutcome::Declined;
    }
    return fields;
}

std::string SaleOutcomeText(SaleOutcome outcome) {
    switch (outcome) {
        case SaleOutcome::Approved: return "approved";
        case SaleOutcome::Declined: return "declined";
        case SaleOutcome::Unknown: break;
    }
    return "unknown: the pinpad's block carries no response code";
}
