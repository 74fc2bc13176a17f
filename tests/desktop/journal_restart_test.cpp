// The desktop program started over a journal that a previous run left: the result no poll
// collected and the last ticket are back before the remote-control port serves anybody.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "color_static.h"
#include "config/config_file.h"
#include "config/host_config.h"
#include "host/host.h"
#include "journal/journal.h"
#include "link_test_support.h"
#include "modal_dialogs.h"
#include "host/host_parts.h"
#include "output/last_ticket.h"
#include "output/output_state.h"
#include "requests/transaction.h"
#include "requests/transaction_recovery.h"
#include "support/simulated_pinpad.h"
#include "support/test_env.h"
#include "termbridge_dlg.h"

namespace {

using namespace std::chrono_literals;

constexpr int kComPort = 5;
const std::vector<std::uint8_t> kTicket = {1, 6, 'J', 'O', 'U', 'R', 'N', 'L'};

// The run before: a sale whose result and ticket arrived, then the program ended before a poll.
void RunThatEndedBeforeThePoll() {
    Host previous;
    RecoverTransactions(Journal(), Requests(), Output());
    ASSERT_EQ(Requests().SetPendingTransaction(0x8810, 4200, "", "DESK-1", true), 0);
    std::uint16_t type = 0;
    std::int32_t amount = 0;
    std::string reference;
    ASSERT_EQ(Requests().TakePendingTransaction(type, amount, reference), 0);
    Requests().StoreTransactionResult(MakeTransactionBlock(type, amount, reference).data());
    Journal().Ticket(kTicket.data(), kTicket.size());
}

}  // namespace

TEST(DesktopJournal, StartUpBringsBackTheUncollectedResultAndTheTicket) {
    TempDataDir dir(ProgramKind::Desktop);
    const std::string ports = dir.File("ports");
    std::filesystem::create_directories(ports);
    setenv("TERMBRIDGE_PORTS_DIR", ports.c_str(), 1);
    setenv("TERMBRIDGE_RC_PORT", std::to_string(FreeTcpPort()).c_str(), 1);
    RunThatEndedBeforeThePoll();

    HostConfig config{};
    config.loggingLevel = 1;
    config.comPort = kComPort;
    SetHostConfig(config);
    ASSERT_EQ(WriteConfiguration(), 0);
    SessionOptions options;
    options.paymentPort = FreeTcpPort();
    options.pollInterval = 100ms;
    LinkTimings timings;
    timings.peerTimeout = 20s;
    auto pinpad = std::make_unique<SimulatedPinpad>(ports + "/COM" + std::to_string(kComPort), options, timings);

    CTermbridgeDlg window{Running()};
    const DismissEveryBox boxes;  // no FTDI library here: its box is not what this test is about
    ASSERT_TRUE(window.StartUp());
    // The cashier sees the result waiting for the cash register, that this run did not start it,
    // and when it ended.
    const QString shown = window.findChild<CColorStatic*>(QStringLiteral("saleLine"))->toolTip();
    EXPECT_TRUE(shown.contains(QRegularExpression(
        QStringLiteral(" 42\\.00  DESK-1  \\(before restart\\) \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$"))))
        << shown.toStdString();
    EXPECT_EQ(GetLastTicket(Output()), kTicket);
    TransactionBlock polled;
    ASSERT_TRUE(Requests().TakeTransactionResult(polled));
    EXPECT_EQ(polled, MakeTransactionBlock(0x8810, 4200, "DESK-1"));
    EXPECT_FALSE(Requests().TakeTransactionResult(polled)) << "delivered once";
    const JournalLookup lookup = Journal().LookUp("DESK-1");
    ASSERT_TRUE(lookup.newest);
    EXPECT_TRUE(lookup.newest->delivered);
    EXPECT_NE(dir.LogText().find("an undelivered transaction result is back for the next poll"), std::string::npos);
    window.ExitProgram();
    pinpad.reset();
}
