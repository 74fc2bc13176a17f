#pragma once
// A day's card takings from the journal: each transaction the pinpad ran that day, and per type
// how many were approved and declined and for how much. The desktop's Today view and
// termbridge-ecr report --day both count this way.

#include <cstdint>
#include <string>
#include <vector>

#include "journal/journal_transactions.h"

enum class DayOutcome { Approved, Declined, Unknown };

struct DayTransaction {
    std::uint64_t id = 0;
    std::int64_t timeMs = 0;  // the result's, else the start's
    std::uint16_t typeCode = 0;
    std::int32_t amount = 0;  // hundredths: the pinpad's when it reported, else the one handed over
    std::string reference;
    std::string responseCode;
    DayOutcome outcome = DayOutcome::Unknown;
    bool delivered = false;
    std::vector<std::uint8_t> ticket;
};

struct DayTypeTotals {
    std::uint16_t typeCode = 0;
    int approved = 0;
    std::int64_t approvedAmount = 0;
    int declined = 0;
    std::int64_t declinedAmount = 0;
    int unknown = 0;  // taken, no result: the pinpad's receipt tells
    std::int64_t unknownAmount = 0;
};

struct DayTotals {
    std::vector<DayTransaction> transactions;  // in journal order
    std::vector<DayTypeTotals> types;          // in order of first appearance
};

// Transactions that ran between fromMs (inclusive) and toMs (exclusive), wall clock. One that
// never reached the pinpad (superseded, expired, withdrawn) is not the day's takings.
DayTotals CountDay(const std::vector<JournalTransaction>& journal, std::int64_t fromMs, std::int64_t toMs);

// The response code of a result block; "00" is approved.
std::string ResultResponseCode(const std::vector<std::uint8_t>& block);
