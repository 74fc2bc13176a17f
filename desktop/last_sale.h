#pragma once
// The last sale as the cashier sees it beside the pinpad's display: what was sold, who started
// it, and how it ended.

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

struct LastSale {
    enum class State { InProgress, Approved, Declined, Lost };
    State state = State::InProgress;
    std::int32_t amount = 0;  // hundredths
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

// One line for the window, e.g. "APPROVED 12.50  INV-42  (till)".
QString LastSaleText(const LastSale& outcome);
