#pragma once
// The fields a person wants from the pinpad's 360-byte result block.

#include <array>
#include <cstdint>
#include <string>

#include "remote/rc_protocol.h"

enum class SaleOutcome { Approved, Declined, Unknown };

struct ResultFields {
    std::int32_t amount = 0;
    std::uint16_t typeCode = 0;
    std::string reference;
    std::string responseCode;  // the pinpad's, at offset 18; empty when it wrote none
    SaleOutcome outcome = SaleOutcome::Unknown;
};

// Response code "00" is approved, any other declined; no code (or no signature) is unknown.
ResultFields DecodeResult(const std::array<std::uint8_t, kRcResultBlockSize>& block);
std::string SaleOutcomeText(SaleOutcome outcome);
