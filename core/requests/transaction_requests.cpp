// A, S and U: the transaction hand-over between the cash register and the pinpad.

#include <algorithm>
#include <array>
#include <cstring>

#include "common/card_data.h"
#include "common/program.h"
#include "common/ui_hook.h"
#include "config/log.h"
#include "requests/request_handlers.h"
#include "requests/request_state.h"
#include "requests/transaction.h"

namespace {

constexpr std::size_t kCountOffset = 5;
constexpr std::size_t kCodesOffset = 6;

// A pinpad that was running before this host started never announces its types again; until
// it does, a sale of any type can be offered rather than none.
void ShowTransactionButton(RequestState& state) {
    if (!IsDesktopProgram()) return;
    const AllowedTransactionTable allowed = state.GetAllowedTransactions();
    Ui().EnableTransactionButton(allowed.count > 0 || !allowed.announced);
}

}  // namespace

RequestOutcome HandleQueryTransactionStart(RequestState& state, const RequestFields& request, ReplyBuilder& reply) {
    LogDetail(" ****** Query_transaction_start ****** ");
    state.ClearCurrentGsmNumber();
    std::uint16_t typeCode = 0;
    std::int32_t amount = 0;
    std::string reference;
    if (state.TakePendingTransaction(typeCode, amount, reference) != 0) {
        LogDetail("No pending transaction");
        const std::uint8_t nothing[2] = {0, 0};
        reply.Build(request.Type(), nothing, sizeof nothing);
    } else {
        LogMessage("*** Pending transaction ***");
        LogMessage("Now transid = %04X, amount = %d", static_cast<unsigned>(typeCode), amount);
        LogMessage("Merchant reference = %s, Client GSM number = %s", reference.c_str(),
                   state.GetCurrentGsmNumber().c_str());
        LogMessage("**************************************");
        if (IsDesktopProgram()) Ui().TransactionStarted(typeCode, amount, reference);
        const TransactionBlock block = MakeTransactionBlock(typeCode, amount, reference);
        reply.Build(request.Type(), block.data(), block.size());
    }
    ShowTransactionButton(state);
    return RequestOutcome::Reply;
}

RequestOutcome HandleAllowedTransInfo(RequestState& state, const RequestFields& request, ReplyBuilder& reply) {
    LogDetail(" ****** AllowedTransInfo ****** ");
    if (!request.Has(kCountOffset, 1)) return RefuseShortRequest(request, kCountOffset);
    // The int32 at offset 1 means nothing to the host.
    const int declared = static_cast<std::int8_t>(request.Byte(kCountOffset));
    const int present = static_cast<int>(request.BytesFrom(kCodesOffset) / 2);
    const int count = std::min({declared, present, static_cast<int>(kMaxAllowedTransactions)});
    if (count < declared) {
        LogMessage("Warning: AllowedTransInfo count %d cut to %d", declared, count);
    }
    std::uint16_t codes[kMaxAllowedTransactions] = {};
    for (int i = 0; i < count; ++i) codes[i] = request.Uint16(kCodesOffset + 2 * static_cast<std::size_t>(i));
    state.SetAllowedTransactions(codes, count);
    ShowTransactionButton(state);
    reply.BuildInt32(request.Type(), 0);
    return RequestOutcome::Reply;
}

RequestOutcome HandleTransactionResult(RequestState& state, const RequestFields& request, ReplyBuilder& reply) {
    LogDetail(" ****** Transaction result informing ****** ");
    // A cut block could still carry the signature and pass for a whole result.
    if (!request.Has(1, kTransactionBlockSize)) return RefuseShortRequest(request, kTransactionBlockSize);
    // Kept, journalled and handed to the cash register: card data only masked.
    std::array<std::uint8_t, kTransactionBlockSize> block;
    std::memcpy(block.data(), request.At(1), block.size());
    MaskCardData(block.data(), block.size());
    if (state.IsResentTransactionResult(block.data())) {
        // Our answer to the first one was lost: answered, but neither stored nor handed out again.
        LogMessage("Transaction result sent again by the pinpad: already stored, not handed out again");
        reply.Build(request.Type(), nullptr, 0);
        return RequestOutcome::Reply;
    }
    if (!IsDesktopProgram()) state.ClearPendingTransaction();
    state.StoreTransactionResult(block.data());
    if (IsDesktopProgram()) Ui().TransactionEnded({block.begin(), block.end()});
    reply.Build(request.Type(), nullptr, 0);
    return RequestOutcome::Reply;
}
