#include "last_sale.h"

#include <algorithm>
#include <cstring>

#include "amount_text.h"
#include "ansi_qstring.h"
#include "common/fixed_field.h"
#include "common/little_endian.h"
#include "requests/transaction.h"

namespace {

// The pinpad's response code: two characters and a NUL. The host stores the block without
// looking at it; only the window reads it, to tell the cashier.
constexpr std::size_t kResponseCodeOffset = 18;
constexpr std::size_t kResponseCodeSize = 3;
constexpr char kApproved[] = "00";

std::string FieldText(const std::uint8_t* field, std::size_t size) {
    return ::FieldText(reinterpret_cast<const char*>(field), size);
}

}  // namespace

bool ReadResultBlock(const std::vector<std::uint8_t>& block, LastSale& outcome) {
    if (block.size() < kTransactionBlockSize || !IsFilledTransactionBlock(block.data())) return false;
    outcome.amount = ReadInt32Le(block.data() + kBlockAmountOffset);
    outcome.reference = FieldText(block.data() + kBlockReferenceOffset, kTransactionBlockSize - kBlockReferenceOffset);
    outcome.responseCode = FieldText(block.data() + kResponseCodeOffset, kResponseCodeSize);
    outcome.state = outcome.responseCode == kApproved ? LastSale::State::Approved : LastSale::State::Declined;
    return true;
}

QString LastSaleText(const LastSale& outcome) {
    QString state;
    switch (outcome.state) {
        case LastSale::State::InProgress: state = QStringLiteral("IN PROGRESS"); break;
        case LastSale::State::Approved: state = QStringLiteral("APPROVED"); break;
        case LastSale::State::Declined:
            state = QStringLiteral("DECLINED (%1)").arg(FromAnsi(outcome.responseCode));
            break;
        case LastSale::State::Lost: state = QStringLiteral("LOST, link dropped"); break;
    }
    const std::string digits = std::to_string(std::max<std::int32_t>(outcome.amount, 0));
    QString text = state + QStringLiteral(" ") + QString::fromLatin1(FormatAmountDigits(digits).c_str());
    if (!outcome.reference.empty()) text += QStringLiteral("  ") + FromAnsi(outcome.reference);
    switch (outcome.origin) {
        case LastSale::Origin::Till: text += QStringLiteral("  (till)"); break;
        case LastSale::Origin::CashRegister: text += QStringLiteral("  (cash register)"); break;
        case LastSale::Origin::EarlierRun: text += QStringLiteral("  (before restart)"); break;
    }
    return text;
}
