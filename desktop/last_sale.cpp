/*
 * Turns the pinpad's result block into a LastSale, and a LastSale into the single status line the
 * window shows. ReadResultBlock sets only the amount, reference, response code and state.
 * typeCode, origin and endedMs are left to the caller. LastSaleText joins the state word, a type
 * name other than a sale, the amount, the reference, the origin, the time of an earlier run's
 * outcome and the warning for a lost sale.
 */
#include "last_sale.h"

#include <algorithm>
#include <cstring>

#include <QDateTime>

#include "amount_display.h"
#include "ansi_qstring.h"
#include "common/fixed_field.h"
#include "common/little_endian.h"
#include "requests/day_totals.h"
#include "requests/transaction.h"

namespace {

// Any response code other than this one, an empty one included, makes the outcome Declined.
constexpr char kApproved[] = "00";
constexpr std::uint16_t kSaleTypeCode = 0x8810;

// Adapts the byte block to the shared char-based FieldText.
std::string FieldText(const std::uint8_t* field, std::size_t size) {
    return ::FieldText(reinterpret_cast<const char*>(field), size);
}

}  // namespace

bool ReadResultBlock(const std::vector<std::uint8_t>& block, LastSale& outcome) {
    // A block that is too short or not filled leaves outcome as it was and gives false.
    if (block.size() < kTransactionBlockSize || !IsFilledTransactionBlock(block.data())) return false;
    outcome.amount = ReadInt32Le(block.data() + kBlockAmountOffset);
    // The reference runs from its offset to the end of the fixed block size, not to the end of the
    // vector.
    outcome.reference = FieldText(block.data() + kBlockReferenceOffset, kTransactionBlockSize - kBlockReferenceOffset);
    outcome.responseCode = ResultResponseCode(block);
    outcome.state = outcome.responseCode == kApproved ? LastSale::State::Approved : LastSale::State::Declined;
    return true;
}

QString LastSaleText(const LastSale& outcome, const QLocale& locale) {
    QString state;
    switch (outcome.state) {
        case LastSale::State::Waiting: state = QStringLiteral("WAITING FOR THE PINPAD"); break;
        case LastSale::State::InProgress: state = QStringLiteral("IN PROGRESS"); break;
        case LastSale::State::Approved: state = QStringLiteral("APPROVED"); break;
        case LastSale::State::Declined:
            state = QStringLiteral("DECLINED (%1)").arg(FromAnsi(outcome.responseCode));
            break;
        case LastSale::State::Lost: state = QStringLiteral("LOST"); break;
        case LastSale::State::Withdrawn: state = QStringLiteral("WITHDRAWN"); break;
        case LastSale::State::Expired: state = QStringLiteral("EXPIRED, not sent"); break;
    }
    QString text = state;
    // A sale and an unknown type (0) get no name; for other codes a name is added only when
    // TransactionTypeName fills one in.
    if (outcome.typeCode != 0 && outcome.typeCode != kSaleTypeCode) {
        std::string name;
        TransactionTypeName(outcome.typeCode, name);
        if (!name.empty()) text += QStringLiteral(" ") + FromAnsi(name);
    }
    // A negative amount is shown as zero.
    text += QStringLiteral(" ") + AmountDisplayText(std::max<std::int32_t>(outcome.amount, 0), locale);
    if (!outcome.reference.empty()) text += QStringLiteral("  ") + FromAnsi(outcome.reference);
    switch (outcome.origin) {
        case LastSale::Origin::Till: text += QStringLiteral("  (till)"); break;
        case LastSale::Origin::CashRegister: text += QStringLiteral("  (cash register)"); break;
        case LastSale::Origin::EarlierRun: text += QStringLiteral("  (before restart)"); break;
    }
    // 0 means the outcome is current and gets no time; other values are milliseconds since the
    // epoch, shown in local time to the minute.
    if (outcome.endedMs != 0) {
        text += QStringLiteral(" ") +
                QDateTime::fromMSecsSinceEpoch(outcome.endedMs).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    if (outcome.state == LastSale::State::Lost) {
        text += QStringLiteral(": outcome unknown: check the pinpad's receipt before charging again");
    }
    return text;
}
