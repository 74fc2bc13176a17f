// A local process floods the remote-control port with STARTs of fresh references right after a
// real sale: the journal must not forget the sale to make room, or the retry rule would have
// the cash register sell it again.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host_parts.h"
#include "journal/journal.h"
#include "rc_server_fixture.h"
#include "remote/rc_start_limit.h"
#include "requests/request_state.h"
#include "requests/transaction.h"
#include "requests/transaction_recovery.h"

namespace {

// The amount is 12 digits for 1250. The reference is copied without a NUL, so the zero fill ends
// it and it must fit its field.
Bytes SalePayload(const std::string& reference) {
    Bytes payload(kRcStartTransSize, 0);
    std::memcpy(payload.data(), "8810", 4);
    std::memcpy(payload.data() + kRcAmountOffset, "000000001250", 12);
    std::memcpy(payload.data() + kRcReferenceOffset, reference.data(), reference.size());
    return payload;
}

// A recover request carries only the reference field, zero-filled after the text.
Bytes ReferencePayload(const std::string& reference) {
    Bytes payload(kRcReferenceFieldSize, 0);
    std::memcpy(payload.data(), reference.data(), reference.size());
    return payload;
}

}  // namespace

using RcStartFlood = RcServerTest;

// RecoverTransactions runs first, against the journal, requests and output. The test then plays
// the pinpad: it takes the pending sale, stores a result block for it, and the till collects it
// with a poll. This leaves PAID-1 a finished, paid sale in the journal.
TEST_F(RcStartFlood, TwelveHundredStartsOnOneConnectionLeaveThePaidSaleKnown) {
    RecoverTransactions(Journal(), Requests(), Output());
    auto till = Connect();
    ASSERT_EQ(AsText(till->Ask(MESSAGE_START_TRANS, SalePayload("PAID-1"))), "OK ACCEPTED");
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference;
    ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);  // the pinpad runs it
    Requests().StoreTransactionResult(MakeTransactionBlock(type, amount, reference).data());
    ASSERT_EQ(AsText(till->Ask(MESSAGE_POLL_TRANS_RESULT)).substr(0, 2), "OK");

    auto flood = Connect();
    int accepted = 0;
    int limited = 0;
    // Every START on the flood connection uses a fresh reference. Exactly kRcStartsPerMinute are
    // accepted and every other one gets the per-connection limit text.
    for (int i = 0; i < 1200; ++i) {
        const std::string answer = AsText(flood->Ask(MESSAGE_START_TRANS, SalePayload("FLOOD-" + std::to_string(i))));
        if (answer == "OK ACCEPTED") ++accepted;
        if (answer == "ERROR - TOO MANY TRANSACTIONS ON THIS CONNECTION, REQUEST REFUSED") ++limited;
    }
    EXPECT_EQ(accepted, static_cast<int>(kRcStartsPerMinute));
    EXPECT_EQ(limited, 1200 - accepted);

    // Recovering PAID-1 must still return the result code, so the flood did not push the paid sale
    // out.
    const Bytes recovered = till->Ask(MESSAGE_RECOVER_TRANS, ReferencePayload("PAID-1"));
    ASSERT_GE(recovered.size(), kRcRecoverHeadSize);
    EXPECT_EQ(Int32At(recovered, 0), kRcRecoverResult) << "the paid sale is still known";
    // The limit belongs to the flooding connection, so a new connection is accepted.
    EXPECT_EQ(AsText(Connect()->Ask(MESSAGE_START_TRANS, SalePayload("NEXT-1"))), "OK ACCEPTED")
        << "the till's next connection still sells";
}
