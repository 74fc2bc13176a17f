#pragma once
// The card-data mode: public test card numbers, with the tracks and PIN block a real pinpad
// derives from each, put in every place a real pinpad may put them, so that a check can show
// that none of it stays in clear on the host's side.

#include <string>

#include "pinpad_sim/sale_records.h"

struct TestCard {
    std::string pan;
    std::string track1;  // with its sentinels, "%B...?"
    std::string track2;  // with its sentinels, ";...?"
    Bytes pinBlock;      // 8 bytes, as encrypted by the pinpad
};

// One card per sale, in turn.
const TestCard& TestCardForSale(int number);

// The authorisation request of a real pinpad: a 16-byte head, then the card number as text,
// track 2 packed two digits a byte and the PIN block.
Bytes CardAuthorisationRequest(const TestCard& card);
// The result block with the card number and track 2 in fields of their own.
Bytes WithCardData(Bytes resultBlock, const TestCard& card);
// The ticket with a line of the card number as printed, grouped by four.
Bytes WithCardLine(const Bytes& ticketRecords, const TestCard& card);
std::string HexText(const Bytes& bytes);
