/*
 * Builds a day's takings from the journal. Each entry that reached the pinpad is described, kept
 * only when its time falls in the window, and tallied into per-type totals that are created in
 * order of first appearance. An entry with a filled result block takes its amount, response code
 * and, when the journal has none, its type from that block. An entry without one keeps the amount
 * handed over and stays Unknown.
 */
#include "day_totals.h"

#include <algorithm>

#include "common/fixed_field.h"
#include "common/little_endian.h"
#include "requests/transaction.h"

namespace {

constexpr std::size_t kResponseCodeOffset = 18;
constexpr std::size_t kResponseCodeSize = 3;

bool HasResult(const JournalTransaction& t) {
    return t.result.size() >= kTransactionBlockSize && IsFilledTransactionBlock(t.result.data());
}

// An entry never taken, not orphaned and without a result never reached the pinpad and is skipped.
bool RanOnThePinpad(const JournalTransaction& t) { return t.taken || t.orphan || HasResult(t); }

DayTransaction Describe(const JournalTransaction& t) {
    DayTransaction day;
    day.id = t.id;
    day.typeCode = t.typeCode;
    day.amount = t.amount;
    day.reference = t.reference;
    day.delivered = t.delivered;
    day.ticket = t.ticket;
    // The start time comes first; a start of 0 falls back to the result's time, and a result then
    // overrides it when its own time is not 0.
    day.timeMs = t.startMs != 0 ? t.startMs : t.resultMs;
    if (!HasResult(t)) return day;
    day.timeMs = t.resultMs != 0 ? t.resultMs : day.timeMs;
    day.amount = ReadInt32Le(t.result.data() + kBlockAmountOffset);
    // A type of 0 in the journal is filled from the result's two type bytes, read little-endian.
    if (day.typeCode == 0) {
        day.typeCode = static_cast<std::uint16_t>(t.result[kBlockTypeOffset] | (t.result[kBlockTypeOffset + 1] << 8));
    }
    day.responseCode = ResultResponseCode(t.result);
    // Any code but "00" counts as Declined, so an empty code is Declined too.
    day.outcome = day.responseCode == "00" ? DayOutcome::Approved : DayOutcome::Declined;
    return day;
}

void Count(DayTypeTotals& totals, const DayTransaction& t) {
    switch (t.outcome) {
        case DayOutcome::Approved: ++totals.approved; totals.approvedAmount += t.amount; break;
        case DayOutcome::Declined: ++totals.declined; totals.declinedAmount += t.amount; break;
        case DayOutcome::Unknown: ++totals.unknown; totals.unknownAmount += t.amount; break;
    }
}

}  // namespace

std::string ResultResponseCode(const std::vector<std::uint8_t>& block) {
    // A block too short for the three-byte field gives an empty code.
    if (block.size() < kResponseCodeOffset + kResponseCodeSize) return {};
    return FieldText(reinterpret_cast<const char*>(block.data() + kResponseCodeOffset), kResponseCodeSize);
}

DayTotals CountDay(const std::vector<JournalTransaction>& journal, std::int64_t fromMs, std::int64_t toMs) {
    DayTotals day;
    for (const JournalTransaction& t : journal) {
        if (!RanOnThePinpad(t)) continue;
        DayTransaction described = Describe(t);
        // The window is half-open: a time equal to toMs belongs to the next window.
        if (described.timeMs < fromMs || described.timeMs >= toMs) continue;
        auto totals = std::find_if(day.types.begin(), day.types.end(),
                                   [&](const DayTypeTotals& each) { return each.typeCode == described.typeCode; });
        if (totals == day.types.end()) {
            // DayTypeTotals{typeCode} sets only the type; every count and amount starts at zero.
            day.types.push_back(DayTypeTotals{described.typeCode});
            // push_back may reallocate and invalidate the old iterator, so it is taken anew from
            // the last element.
            totals = day.types.end() - 1;
        }
        Count(*totals, described);
        day.transactions.push_back(std::move(described));
    }
    return day;
}
