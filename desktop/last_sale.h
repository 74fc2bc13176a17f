#pragma once
// The last sale as the cashier sees it beside the pinpad's display: what was sold, who started
// it, and how it ended.

#include <QLocale>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

struct LastSale {
    // Waiting: entered at the till, not taken by the pinpad yet; it can still be withdrawn.
    enum class State { Waiting, InProgress, Approved, Declined, Lost, Withdrawn, Expired };
    State state = State::InProgress;
    std::uint16_t typeCode = 0;  // 0: not known (a result alone does not say)
    std::int32_t amount = 0;  // hundredths
    std::int64_t endedMs = 0;  // when the outcome came, for a sale of an earlier run; 0: now
    std::string reference;
    std::string responseCode;  // as the pinpad reported it
    // Entered in this window, sent by the cash register, or started before this run (a result
    // the journal kept, or one the pinpad reports of a sale the earlier run handed over).
    enum class Origin { CashRegister, Till, EarlierRun };
    Origin origin = Origin::CashRegister;
};

// Reads the pinpad's result block into outcome (amount, reference, response code; approved
// by response code "00"). False for a block without the signature: no outcome in it.
bool ReadResultBlock(const std::vector<std::uint8_t>& block, LastSale& outcome);

// One line for the window, e.g. "APPROVED 12.50  INV-42  (till)", the amount in the locale's
// notation; a type other than a sale is named ("APPROVED Refund 12.50 ..."), a sale of an
// earlier run gets its date and time, and a lost one what to do.
QString LastSaleText(const LastSale& outcome, const QLocale& locale = QLocale());
