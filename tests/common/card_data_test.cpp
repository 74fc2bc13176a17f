/*
 * Table-driven tests of the card-data masking calls. Each row gives an input and the text expected
 * after masking. The same rows feed both the copying MaskedCardData and the in-place MaskCardData,
 * which must return true exactly when the row changes something. A second table checks
 * MaskCardDataInHex on hex dumps, and one test checks WipeBytes.
 */
#include "common/card_data.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The name becomes the gtest parameter name, so it must be a valid identifier and unique within
// its table.
struct GuardCase {
    const char* name;
    std::string text;
    std::string expected;
};

class CardDataGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(CardDataGuard, MasksCardDataAndNothingElse) {
    const GuardCase& c = GetParam();
    EXPECT_EQ(MaskedCardData(c.text), c.expected);
    std::string text = c.text;
    // The in-place call works on a copy, so every row in kKept must make it return false.
    EXPECT_EQ(MaskCardData(text.data(), text.size()), c.expected != c.text);
}

// Six leading and four trailing PAN digits stay and the middle ones are starred, with spaces and
// dashes kept. After a track separator everything is starred except the field separators and end
// sentinel. A labelled 16-hex-digit PIN block is starred whole.
const GuardCase kMasked[] = {
    {"plain_visa", "PAN 4111111111111111.", "PAN 411111******1111."},
    {"mastercard_alone", "5555555555554444", "555555******4444"},
    {"amex_15_digits", "378282246310005", "378282*****0005"},
    {"visa_13_digits", "card 4222222222222 ok", "card 422222***2222 ok"},
    {"grouped_by_spaces", "4111 1111 1111 1111", "4111 11** **** 1111"},
    {"grouped_by_dashes", "No:4111-1111-1111-1111!", "No:4111-11**-****-1111!"},
    {"grouped_then_amount", "4111 1111 1111 1111 20", "4111 11** **** 1111 20"},
    {"glued_to_letters", "REF4111111111111111X", "REF411111******1111X"},
    {"two_in_a_line", "4111111111111111/5555555555554444", "411111******1111/555555******4444"},
    {"track2_with_sentinels", ";4111111111111111=251210100000?",
     ";411111******1111=************?"},
    {"track2_packed_separator", "4111111111111111D2512101000", "411111******1111D**********"},
    {"track1", "%B4111111111111111^DOE/JOHN^251210100000?",
     "%B411111******1111^********^************?"},
    {"track1_luhn_invalid_pan_still_a_track", "B4111111111111112^DOE/J^25121", "B411111******1112^*****^*****"},
    {"pin_block_labelled", "PIN block: 0123456789ABCDEF end", "PIN block: **************** end"},
    {"pin_block_glued", "PINBLOCK=FEDCBA9876543210", "PINBLOCK=****************"},
    {"pin_blk_underscore", "pin_blk 1A2B3C4D5E6F7A8B", "pin_blk ****************"},
};

// Note the contrast: 4111111111111112 fails the Luhn check and stays here, yet the same number
// inside a track-1 frame is masked in kMasked.
const GuardCase kKept[] = {
    {"amount", "Now transid = 8810, amount = 1000", "Now transid = 8810, amount = 1000"},
    {"amount_12_digits", "000000001000", "000000001000"},
    {"reference_with_millisecond_time", "ECR-1702548930123", "ECR-1702548930123"},
    {"date_and_time", "2026-12-14 10:55:09", "2026-12-14 10:55:09"},
    {"luhn_invalid_16_digits", "4111111111111112", "4111111111111112"},
    {"leading_zero", "0111111111111111", "0111111111111111"},
    {"run_longer_than_19", "41111111111111111111111", "41111111111111111111111"},
    {"signature", "13993", "13993"},
    {"phone_number", "+358 40 1234567", "+358 40 1234567"},
    {"assignment_not_track", "4111111111111112=25", "4111111111111112=25"},
    {"pin_prompt", "Enter PIN", "Enter PIN"},
    {"pin_with_short_value", "PIN: 1234", "PIN: 1234"},
    {"word_containing_pin", "SPIN 0123456789ABCDEF", "SPIN 0123456789ABCDEF"},
    {"invoice_number", "INV-2026-000123", "INV-2026-000123"},
};

std::string RowName(const ::testing::TestParamInfo<GuardCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(MustMask, CardDataGuard, ::testing::ValuesIn(kMasked), RowName);
INSTANTIATE_TEST_SUITE_P(MustStay, CardDataGuard, ::testing::ValuesIn(kKept), RowName);

struct HexCase {
    const char* name;
    std::string digits;
    std::string expected;
};

class CardDataInHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(CardDataInHex, MasksTheDigitPairsOfCardData) {
    const HexCase& c = GetParam();
    std::string digits = c.digits;
    MaskCardDataInHex(digits.data(), digits.size());
    EXPECT_EQ(digits, c.expected);
}

// Only the bytes of a card number are starred. In ASCII form each byte is two hex digits, so it
// takes two asterisks (6 bytes give 12). In packed form each digit is one hex digit, so it takes
// one asterisk.
const HexCase kHex[] = {
    // "4111111111111111" as ASCII between two binary bytes.
    {"ascii_pan", "0034313131313131313131313131313131FF", "00343131313131************31313131FF"},
    // Packed two digits a byte behind a length byte 0x16.
    {"packed_pan", "164111111111111111FF", "16411111******1111FF"},
    {"packed_track2", "374111111111111111D25121010000F", "37411111******1111D***********F"},
    {"binary_stays", "001FAB", "001FAB"},
    {"ascii_amount_stays", "30303030313030300A", "30303030313030300A"},
};

std::string HexRowName(const ::testing::TestParamInfo<HexCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Dumps, CardDataInHex, ::testing::ValuesIn(kHex), HexRowName);

// sizeof buffer counts the terminating NUL, so all 17 bytes are checked.
TEST(WipeBytes, ClearsEveryByte) {
    char buffer[] = "4111111111111111";
    WipeBytes(buffer, sizeof buffer);
    for (const char c : buffer) EXPECT_EQ(c, '\0');
}

}  // namespace
